// The repair log window: its controls at their places, data control, grid, formatting and print.
#include "windows/frm_input.h"

#include "binding/data_control.h"
#include "control_placement.h"
#include "platform/display_format.h"
#include "platform/fonts.h"
#include "platform/icon.h"
#include "platform/twips.h"
#include "printing/documents.h"
#include "record_grid.h"
#include "storage/field_text.h"
#include "storage/record_layouts.h"
#include "windows/record_window_commands.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <algorithm>
#include <stdexcept>

using namespace windows;

namespace {

struct RecordField {
    int index;
    const char* field;
    const char* caption;
    int boxTop;
    int boxWidth;
    int labelTop;
};

// Index 16 is missing from both arrays.
constexpr RecordField kRecordFields[] = {
    {0, "Date of service", "Date of service:", 0, 975, 60},
    {1, "RO#", "RO#:", 360, 1815, 375},
    {2, "Shop", "Shop:", 675, 1815, 705},
    {3, "Shop contact first", "Shop contact first:", 1005, 1815, 1020},
    {4, "Shop contact last", "Shop contact last:", 1320, 1815, 1335},
    {5, "Shop address", "Shop address:", 1635, 2415, 1665},
    {6, "Shop city", "Shop city:", 1965, 2415, 1980},
    {7, "Shop state", "Shop state:", 2280, 2415, 2295},
    {8, "Shop zip", "Shop zip:", 2595, 2415, 2625},
    {9, "Shop phone", "Shop phone:", 2925, 2415, 2940},
    {10, "Shop fax", "Shop fax:", 3240, 2415, 3255},
    {11, "Car name", "Car name:", 3555, 2415, 3585},
    {12, "Car year", "Car year:", 3885, 2415, 3900},
    {13, "Car make", "Car make:", 4200, 2415, 4215},
    {14, "Car model", "Car model:", 4515, 2415, 4545},
    {15, "Car miles", "Car miles:", 4845, 1935, 4860},
    {17, "Environmental total", "Environmental total:", 5475, 1935, 5505},
    {18, "Parts total", "Parts total:", 5805, 1935, 5820},
    {19, "Labor total", "Labor total:", 6120, 1935, 6135},
    {20, "Tax total", "Tax total:", 6435, 1935, 6465},
    {21, "Grand total", "Grand total:", 6765, 1935, 6780},
};
constexpr int kFieldBoxLeft = 5040, kBoxHeight = 285;
constexpr int kLabelLeft = 3120, kLabelWidth = 1815, kLabelHeight = 255;

// The task, part and amount columns: Text<first> .. Text<first+7> show <prefix>1 .. <prefix>8.
struct ColumnGroup {
    int firstBox;
    const char* fieldPrefix;
    int left;
    int width;
    int firstTop;
};
constexpr ColumnGroup kColumnGroups[] = {
    {1, "Task", 7920, 2535, 360},
    {17, "$T", 10680, 975, 360},
    {9, "Part", 7920, 2535, 3720},
    {25, "$P", 10680, 975, 3720},
};
constexpr int kColumnRowPitch = 360;
// What a screen reader and the messages call the boxes of each column group above, by line number.
constexpr const char* kColumnSpeech[] = {"Service %1", "Service %1 amount", "Part %1",
                                         "Part %1 amount"};

struct Heading {
    const char* name;
    const char* caption;
    TwipsRect place;
};
constexpr Heading kHeadings[] = {
    {"Label1", "Service", {7920, 0, 2055, 255}},
    {"Label3", "Amount", {10680, 0, 975, 255}},
    {"Label2", "Parts", {7920, 3360, 2175, 255}},
};

struct Rule {
    const char* name;
    QPoint from;
    QPoint to;
};
constexpr Rule kRules[] = {
    {"Line3", {7920, 240}, {10200, 240}},
    {"Line4", {10200, 3600}, {7920, 3600}},
    {"Line2", {7680, 0}, {7680, 7440}},
    {"Line1", {3120, 5280}, {7560, 5280}},
};

constexpr TwipsRect kGridPlace{0, 0, 2895, 7815};
constexpr TwipsRect kDataPlace{0, 7965, 11820, 300};
constexpr QPoint kButtonRow{6240, 7560};
constexpr QPoint kClientScreenPos{90, 645};
constexpr QSize kClientSize{11820, 8265};

// The reposition handler's rewrites, in the order they run.
struct FormatStep {
    const char* field;
    platform::DisplayFormat format;
    const char* box;
};
constexpr platform::DisplayFormat kCurrency = platform::DisplayFormat::Currency;
constexpr FormatStep kFormatSteps[] = {
    {"Environmental total", kCurrency, "txtFields(17)"},
    {"Parts total", kCurrency, "txtFields(18)"},
    {"Labor total", kCurrency, "txtFields(19)"},
    {"Tax total", kCurrency, "txtFields(20)"},
    {"Grand total", kCurrency, "txtFields(21)"},
    {"$P8", kCurrency, "Text32"},
    {"$P7", kCurrency, "Text31"},
    {"$P6", kCurrency, "Text30"},
    {"$P5", kCurrency, "Text29"},
    {"$P4", kCurrency, "Text28"},
    {"$P3", kCurrency, "Text27"},
    {"$P2", kCurrency, "Text26"},
    {"$P1", kCurrency, "Text25"},
    {"$T8", kCurrency, "Text24"},
    {"$T7", kCurrency, "Text23"},
    {"$T6", kCurrency, "Text22"},
    {"$T5", kCurrency, "Text21"},
    {"$T4", kCurrency, "Text20"},
    {"$T3", kCurrency, "Text19"},
    {"$T2", kCurrency, "Text18"},
    {"$T1", kCurrency, "Text17"},
    {"Date of service", platform::DisplayFormat::MediumDate, "txtFields(0)"},
};

// Column widths in twips: the date's and the environmental total's differ from the rest.
int gridWidth(std::string_view field) {
    if (field == "Date of service")
        return 1470;
    if (field == "Environmental total")
        return 1695;
    return 1545;
}

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString textBoxName(int number) {
    return QStringLiteral("Text%1").arg(number);
}

// One formatting step: the field's value in its display format replaces the box's text. Throws
// where the field, its value or the box is missing or of the wrong kind.
void runFormatStep(binding::DataControl& data, const QWidget* client, const FormatStep& step) {
    const jet::Value value = data.recordset().field(QString::fromUtf8(step.field));
    QString text;
    if (step.format == platform::DisplayFormat::Currency) {
        if (const auto scaled = storage::currencyOf(value))
            text = platform::formatCurrency(*scaled);
        else if (!jet::isNull(value))
            throw jet::Error(jet::err::DataTypeMismatch, "Data type conversion error.");
    } else {
        if (const auto date = storage::dateOf(value))
            text = platform::formatDate(*date, step.format);
        else if (!jet::isNull(value))
            throw jet::Error(jet::err::DataTypeMismatch, "Data type conversion error.");
    }
    auto* target =
        client->findChild<QLineEdit*>(QString::fromUtf8(step.box), Qt::FindDirectChildrenOnly);
    if (!target)
        throw jet::Error(jet::err::NoSuchField, "Item not found in this collection.");
    // A narrow amount box shows the beginning of a long amount, its sign and symbol.
    data.showText(target, text);
}

} // namespace

frmInput::frmInput(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmInput"));
    setWindowTitle(QStringLiteral("Torvale Automotive Repair Tracking Software"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(platform::programIcon());
    setFont(platform::uiFont());
    // A fixed border that still offers minimise and maximise.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                   Qt::WindowCloseButtonHint);

    auto* printMenu = menuBar()->addMenu(QStringLiteral("Print"));
    printMenu->setObjectName(QStringLiteral("PrintInfo"));
    auto* printCurrentAction = printMenu->addAction(QStringLiteral("Print Current Record"));
    printCurrentAction->setObjectName(QStringLiteral("PrintCurrent"));
    connect(printCurrentAction, &QAction::triggered, this, &frmInput::printCurrent);

    client_ = new QWidget(this);
    client_->setObjectName(QStringLiteral("client"));

    QList<QWidget*> recordBoxes, totalBoxes;
    for (const RecordField& f : kRecordFields) {
        const Qt::Alignment align = f.index == 17 ? Qt::AlignRight : Qt::AlignLeft;
        auto* box = addBox(client_, arrayElementName(QStringLiteral("txtFields"), f.index),
                           {kFieldBoxLeft, f.boxTop, f.boxWidth, kBoxHeight},
                           typingLimit(layout::RepairRecord, f.field), align);
        addLabel(client_, arrayElementName(QStringLiteral("lblLabels"), f.index),
                 QString::fromUtf8(f.caption), {kLabelLeft, f.labelTop, kLabelWidth, kLabelHeight},
                 box);
        if (f.index == 0)
            box->setFont(platform::boxFont());
        (f.index < 16 ? recordBoxes : totalBoxes) << box;
    }

    QLineEdit* textBoxes[33] = {};
    for (std::size_t c = 0; c < std::size(kColumnGroups); ++c) {
        const ColumnGroup& g = kColumnGroups[c];
        for (int k = 0; k < 8; ++k) {
            const int number = g.firstBox + k;
            const Qt::Alignment align = number == 17 ? Qt::AlignRight : Qt::AlignLeft;
            textBoxes[number] = addBox(
                client_, textBoxName(number),
                {g.left, g.firstTop + k * kColumnRowPitch, g.width, kBoxHeight}, kNoLimit, align);
            textBoxes[number]->setAccessibleName(QString::fromLatin1(kColumnSpeech[c]).arg(k + 1));
        }
    }

    for (const Heading& h : kHeadings)
        addLabel(client_, QString::fromUtf8(h.name), QString::fromUtf8(h.caption), h.place);
    for (const Rule& r : kRules)
        addLine(client_, QString::fromUtf8(r.name), r.from, r.to);

    attachData(textBoxes);
    buildGrid();

    placeClientArea(this, client_, kClientScreenPos, kClientSize);
    setFixedSize(size());

    // Each task or part is followed by its amount.
    QList<QWidget*> tabOrder = recordBoxes;
    for (int k = 1; k <= 16; ++k)
        tabOrder << textBoxes[k] << textBoxes[k + 16];
    tabOrder << totalBoxes;
    for (QWidget* b : commands_->buttons())
        tabOrder << b;
    tabOrder << grid_->view();
    chainTabOrder(tabOrder);

    data1_->refresh();
}

// Data1 over the repair log, every box bound to its field; the commands and the reposition
// handler attached to it.
void frmInput::attachData(QLineEdit* const (&textBoxes)[33]) {
    data1_ = new binding::DataControl(client_);
    data1_->setObjectName(QStringLiteral("Data1"));
    data1_->setConnectString(QStringLiteral("Access"));
    data1_->setDatabaseName(text(layout::RepairFile));
    data1_->setRecordSource(text(layout::RepairSource));
    data1_->setGeometry(
        platform::twipsRect(kDataPlace.left, kDataPlace.top, kDataPlace.width, kDataPlace.height));
    for (const RecordField& f : kRecordFields)
        data1_->bind(box(arrayElementName(QStringLiteral("txtFields"), f.index)),
                     QString::fromUtf8(f.field));
    for (const ColumnGroup& g : kColumnGroups)
        for (int k = 0; k < 8; ++k)
            data1_->bind(textBoxes[g.firstBox + k],
                         QString::fromUtf8(g.fieldPrefix) + QString::number(k + 1));

    commands_ = new windows::RecordWindowCommands(this, client_, data1_, kButtonRow);
    data1_->onReposition([this] { reposition(); });
}

// The grid of every visit on the left, bound to Data1.
void frmInput::buildGrid() {
    QList<RecordGrid::Column> columns;
    for (const layout::FieldSpec& f : layout::RepairRecord)
        columns.append({text(f.name), f.kind != layout::FieldKind::Text, gridWidth(f.name)});
    grid_ = new RecordGrid(client_, data1_, columns,
                           [this](const jet::Error& e) { commands_->showEngineError(e); });
    grid_->view()->setObjectName(QStringLiteral("DBGrid1"));
    grid_->setRowName(QStringLiteral("Visit %1"));
    grid_->view()->setGeometry(
        platform::twipsRect(kGridPlace.left, kGridPlace.top, kGridPlace.width, kGridPlace.height));
    connect(grid_, &RecordGrid::currentFieldStored, this, &frmInput::showStoredField);
}

QTableView* frmInput::grid() const {
    return grid_->view();
}

QLineEdit* frmInput::box(const QString& name) const {
    return client_->findChild<QLineEdit*>(name, Qt::FindDirectChildrenOnly);
}

// A cell stored in the current record shows in its box at once, formatted as a move would show
// it; the other boxes keep what they hold, typed or not.
void frmInput::showStoredField(const QString& field) {
    for (QLineEdit* b : client_->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (data1_->boundField(b) != field)
            continue;
        try {
            data1_->showText(b, storage::textOf(data1_->recordset().field(field)));
            for (const FormatStep& step : kFormatSteps)
                if (field == QString::fromUtf8(step.field))
                    runFormatStep(*data1_, client_, step);
        } catch (const std::exception&) {
            // As in a move: a value that cannot be shown leaves the box as it was.
        }
    }
}

frmInput::~frmInput() {
    // A cell editor still open commits when it loses the focus: let that happen while the window
    // is whole.
    if (isVisible())
        hide();
    // The grid goes before the data control it reads.
    delete grid_;
}

void frmInput::reposition() {
    commands_->reposition();
    for (const FormatStep& step : kFormatSteps) {
        try {
            runFormatStep(*data1_, client_, step);
        } catch (const std::exception&) {
            // A step that fails leaves its box as the binding filled it.
        }
    }
}

printing::BoxText frmInput::boxText() const {
    return [this](const QString& name) {
        const QLineEdit* b = box(name);
        if (!b)
            throw std::runtime_error("no box named " + name.toStdString());
        return b->text();
    };
}

void frmInput::printCurrent() {
    printing::repairRecordCommand(boxText());
}
