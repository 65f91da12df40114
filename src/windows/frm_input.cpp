// The repair log window: its controls at their places, data control, grid, formatting and print.
#include "windows/frm_input.h"

#include "platform/display_format.h"
#include "platform/fonts.h"
#include "platform/icon.h"
#include "platform/twips.h"
#include "printing/documents.h"
#include "storage/data_control.h"
#include "storage/field_text.h"
#include "storage/grid_model.h"
#include "storage/record_layouts.h"
#include "storage/record_window_commands.h"
#include "windows/control_placement.h"

#include <QHeaderView>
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

struct GridColumn {
    QString field;
    bool alignRight;
    int widthTwips;
};

// The grid's columns follow the record's field order; the date and the amounts align right.
QList<GridColumn> gridColumns() {
    QList<GridColumn> columns;
    for (const layout::FieldSpec& f : layout::RepairRecord) {
        const QString name = QString::fromUtf8(f.name.data(), qsizetype(f.name.size()));
        const bool right = f.kind != layout::FieldKind::Text;
        const int width = name == QLatin1String("Date of service")       ? 1470
                          : name == QLatin1String("Environmental total") ? 1695
                                                                         : 1545;
        columns.append({name, right, width});
    }
    return columns;
}

QString latin(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString textBoxName(int number) {
    return QStringLiteral("Text%1").arg(number);
}

// One formatting step: the field's value in its display format replaces the box's text. Throws
// where the field, its value or the box is missing or of the wrong kind.
void runFormatStep(const storage::DataControl& data, const QWidget* client,
                   const FormatStep& step) {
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
    target->setText(text);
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
    for (const ColumnGroup& g : kColumnGroups) {
        for (int k = 0; k < 8; ++k) {
            const int number = g.firstBox + k;
            const Qt::Alignment align = number == 17 ? Qt::AlignRight : Qt::AlignLeft;
            textBoxes[number] = addBox(
                client_, textBoxName(number),
                {g.left, g.firstTop + k * kColumnRowPitch, g.width, kBoxHeight}, kNoLimit, align);
        }
    }

    for (const Heading& h : kHeadings)
        addLabel(client_, QString::fromUtf8(h.name), QString::fromUtf8(h.caption), h.place);
    for (const Rule& r : kRules)
        addLine(client_, QString::fromUtf8(r.name), r.from, r.to);

    data1_ = new storage::DataControl(client_);
    data1_->setObjectName(QStringLiteral("Data1"));
    data1_->setConnectString(QStringLiteral("Access"));
    data1_->setDatabaseName(latin(layout::RepairFile));
    data1_->setRecordSource(latin(layout::RepairSource));
    data1_->setGeometry(
        platform::twipsRect(kDataPlace.left, kDataPlace.top, kDataPlace.width, kDataPlace.height));
    for (const RecordField& f : kRecordFields)
        data1_->bind(box(arrayElementName(QStringLiteral("txtFields"), f.index)),
                     QString::fromUtf8(f.field));
    for (const ColumnGroup& g : kColumnGroups)
        for (int k = 0; k < 8; ++k)
            data1_->bind(textBoxes[g.firstBox + k],
                         QString::fromUtf8(g.fieldPrefix) + QString::number(k + 1));

    commands_ = new storage::RecordWindowCommands(this, client_, data1_, kButtonRow);
    data1_->onReposition([this] { reposition(); });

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
    tabOrder << grid_;
    chainTabOrder(tabOrder);

    data1_->refresh();
}

QLineEdit* frmInput::box(const QString& name) const {
    return client_->findChild<QLineEdit*>(name, Qt::FindDirectChildrenOnly);
}

void frmInput::buildGrid() {
    QList<storage::GridModel::Column> columns;
    for (const GridColumn& c : gridColumns())
        columns.append({c.field, c.alignRight ? Qt::AlignRight : Qt::AlignLeft});
    gridModel_ = new storage::GridModel(
        data1_, columns, [this](const jet::Error& e) { commands_->showEngineError(e); }, this);

    grid_ = new QTableView(client_);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    grid_->setGeometry(
        platform::twipsRect(kGridPlace.left, kGridPlace.top, kGridPlace.width, kGridPlace.height));
    grid_->setFrameShape(QFrame::Box);
    grid_->setFrameShadow(QFrame::Plain);
    grid_->setLineWidth(1);
    // While rows come and go the view moves its own current row; that is no choice of the user's.
    // Connected before the view's own, so that the guard is up before the view reacts.
    auto hold = [this] { ++modelChanging_; };
    auto release = [this] { --modelChanging_; };
    connect(gridModel_, &QAbstractItemModel::rowsAboutToBeRemoved, this, hold);
    connect(gridModel_, &QAbstractItemModel::rowsRemoved, this, release);
    connect(gridModel_, &QAbstractItemModel::rowsAboutToBeInserted, this, hold);
    connect(gridModel_, &QAbstractItemModel::rowsInserted, this, release);
    connect(gridModel_, &QAbstractItemModel::modelAboutToBeReset, this, hold);
    connect(gridModel_, &QAbstractItemModel::modelReset, this, release);
    grid_->setModel(gridModel_);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grid_->setWordWrap(false);

    QHeaderView* header = grid_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setTextElideMode(Qt::ElideRight);
    header->setFixedHeight(header->fontMetrics().height() + 6);
    const QList<GridColumn> columnsInOrder = gridColumns();
    for (int c = 0; c < columnsInOrder.size(); ++c)
        grid_->setColumnWidth(c, platform::twipsToPixels(columnsInOrder[c].widthTwips));

    QHeaderView* selectors = grid_->verticalHeader();
    selectors->setVisible(true);
    selectors->setSectionResizeMode(QHeaderView::Interactive);
    selectors->setDefaultSectionSize(grid_->fontMetrics().height() + 4);
    selectors->setMinimumWidth(
        selectors->fontMetrics().horizontalAdvance(QStringLiteral("\u25B6")) + 8);

    // The grid follows the current record, and a row the user selects becomes current.
    connect(&data1_->recordset(), &storage::RecordSet::currentChanged, this,
            [this](int position) { showCurrentInGrid(position); });
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { gridRowChosen(current.row()); });
    connect(gridModel_, &storage::GridModel::fieldStored, this, &frmInput::showStoredField);
}

void frmInput::showCurrentInGrid(int position) {
    if (position < 0 || position >= gridModel_->rowCount()) {
        grid_->selectionModel()->clearSelection();
        return;
    }
    const int column = std::max(grid_->currentIndex().column(), 0);
    const QModelIndex target = gridModel_->index(position, column);
    if (grid_->currentIndex() != target)
        grid_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                             QItemSelectionModel::Rows);
}

void frmInput::gridRowChosen(int row) {
    storage::RecordSet& rs = data1_->recordset();
    if (modelChanging_ > 0 || row < 0 || row == rs.absolutePosition())
        return;
    bool moved = false;
    try {
        moved = rs.moveTo(row);
    } catch (const jet::Error& e) {
        commands_->showEngineError(e);
    }
    // A move refused (edits that could not be stored) puts the selection back.
    if (!moved)
        showCurrentInGrid(rs.absolutePosition());
}

// A cell stored in the current row shows in its box at once, formatted as a move would show it;
// the other boxes keep what they hold, typed or not.
void frmInput::showStoredField(int row, const QString& field) {
    const storage::RecordSet& rs = data1_->recordset();
    if (row != rs.absolutePosition())
        return;
    for (QLineEdit* b : client_->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (data1_->boundField(b) != field)
            continue;
        try {
            b->setText(storage::textOf(rs.field(field)));
        } catch (const jet::Error&) {
            continue;
        }
        for (const FormatStep& step : kFormatSteps)
            if (field == QString::fromUtf8(step.field))
                runFormatStep(*data1_, client_, step);
    }
}

frmInput::~frmInput() {
    // A cell editor still open commits when it loses the focus: let that happen while the window
    // is whole, then stop listening to the pieces that outlive this part of it.
    if (isVisible())
        hide();
    disconnect(gridModel_, nullptr, this, nullptr);
    disconnect(&data1_->recordset(), nullptr, this, nullptr);
    disconnect(grid_->selectionModel(), nullptr, this, nullptr);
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
