// A window over the jobs table of a real Jet-written file: Data1 and one box per bound field, as
// a record window builds them, and the test class that opens it.
#pragma once

#include "binding/data_control.h"
#include "control_test.h"
#include "small_files.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

namespace jobwindow {

using binding::DataControl;

// A real Jet-written file whose table jobDB1 has, among others, ID and MainNumber (long),
// PhaseNumber (double) and JobName (text of 255).
inline const QString kFixture = QStringLiteral("jet4/testPromotionV2000.mdb");
inline const std::string kTable = "jobDB1";
// The fixture table's columns, for a clone without the fixtures.
inline const std::vector<jet::ColumnDef> kColumns = {{"ID", jet::ColumnType::Long, 0},
                                                     {"MainNumber", jet::ColumnType::Long, 0},
                                                     {"PhaseNumber", jet::ColumnType::Double, 0},
                                                     {"JobName", jet::ColumnType::Text, 255},
                                                     {"PrevailingWage", jet::ColumnType::Text, 255},
                                                     {"JobType", jet::ColumnType::Text, 255},
                                                     {"Department", jet::ColumnType::Text, 255},
                                                     {"PulledBy", jet::ColumnType::Text, 255},
                                                     {"RequestBy", jet::ColumnType::Text, 255},
                                                     {"FullNumber", jet::ColumnType::Double, 0}};
enum Col { MainNumber = 1, PhaseNumber = 2, JobName = 3 };

inline std::vector<jet::FieldValues> threeRows() {
    return {
        {{"ID", std::int64_t(1)},
         {"JobName", std::string("first")},
         {"MainNumber", std::int64_t(1234567)},
         {"PhaseNumber", 1234.5678}},
        {{"ID", std::int64_t(2)},
         {"JobName", std::string("second")},
         {"MainNumber", std::int64_t(-3)},
         {"PhaseNumber", 0.5}},
        {{"ID", std::int64_t(3)}, {"JobName", std::string("third")}},
    };
}

// A window with Data1 and one box per bound field, as a record window builds them.
struct Window {
    QWidget top;
    DataControl* data1;
    QLineEdit* name;
    QLineEdit* main;
    QLineEdit* phase;
    Window() {
        auto* layout = new QVBoxLayout(&top);
        auto box = [&](const char* field) {
            auto* b = new QLineEdit(&top);
            b->setObjectName(QLatin1String(field));
            layout->addWidget(b);
            return b;
        };
        name = box("JobName");
        main = box("MainNumber");
        phase = box("PhaseNumber");
        data1 = new DataControl(&top);
        data1->setObjectName(QStringLiteral("Data1"));
        layout->addWidget(data1);
        data1->setDatabaseName(QStringLiteral("t.mdb"));
        data1->setRecordSource(QString::fromStdString(kTable));
        for (QLineEdit* b : {name, main, phase})
            data1->bind(b, b->objectName());
    }
};

inline void retype(QLineEdit* box, const QString& text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

// A test class over one such file, t.mdb.
class JobWindowTest : public controltests::ControlTest {
protected:
    JobWindowTest() : ControlTest(QStringLiteral("t.mdb")) {}
    std::vector<jet::Value> row(int n) const { return testfiles::rows(path(), kTable).at(n); }
};

} // namespace jobwindow

#define FILE_OR_SKIP(rows)                                                                         \
    MAKE_OR_SKIP(jobwindow::kFixture, path(), jobwindow::kTable, rows, jobwindow::kColumns)
