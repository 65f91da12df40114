// The board's storage: Data1's settings, the 18 box bindings, its handlers and the Update command.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <string_view>

class QLineEdit;

namespace storage {
class DataControl;
}

namespace app {

struct BoardBinding {
    int box; // TextN
    std::string_view field;
};

// Box number to field of the Reminder record, in box order.
inline constexpr std::array<BoardBinding, 18> kBoardBindings{{
    {1, "Oil"},
    {2, "Tune up"},
    {3, "Brakes"},
    {4, "Tranny"},
    {5, "Tire"},
    {6, "Emission"},
    {7, "Oil2"},
    {8, "Tune2"},
    {9, "Brakes2"},
    {10, "Tranny2"},
    {11, "Tire2"},
    {12, "Emission2"},
    {13, "Oil3"},
    {14, "Tune3"},
    {15, "Brakes3"},
    {16, "Tranny3"},
    {17, "Tire3"},
    {18, "Emission3"},
}};

// Gives Data1 the board's settings, binds the boxes (TextN through `textBox`) and attaches the
// reposition and validate handlers. The window then calls data1.refresh() after its load step.
void attachBoard(storage::DataControl& data1, const std::function<QLineEdit*(int)>& textBox);

// Update (Command1): stores the board, then makes the record stored last current again.
void updateBoard(storage::DataControl& data1);

} // namespace app
