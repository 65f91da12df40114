// The board's storage: Data1's settings, the 18 box bindings, its handlers and the Update command.
#pragma once

#include "app/services.h"

#include <QString>
#include <array>
#include <functional>
#include <string_view>

class QLineEdit;

namespace binding {
class DataControl;
}

namespace app {

struct BoardBinding {
    int box; // TextN
    std::string_view field;
};

// Box number to field of the Reminder record, in box order.
constexpr std::array<BoardBinding, 18> boardBindings() {
    std::array<BoardBinding, 18> out{};
    for (int box = 1; box <= 18; ++box)
        out[std::size_t(box - 1)] = {box,
                                     serviceOfBox(box).fields[std::size_t(vehicleOfBox(box) - 1)]};
    return out;
}
inline constexpr std::array<BoardBinding, 18> kBoardBindings = boardBindings();

// Gives Data1 the board's settings, binds the boxes (TextN through `textBox`) and attaches the
// reposition and validate handlers. The window then calls data1.refresh() after its load step.
void attachBoard(binding::DataControl& data1, const std::function<QLineEdit*(int)>& textBox);

// Update (Command1): stores the board, then makes the record stored last current again.
void updateBoard(binding::DataControl& data1);

} // namespace app
