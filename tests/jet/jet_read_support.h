// Helpers for the reading tests: the Jet fixtures, file bytes, and changing them in place.
#pragma once

#ifndef Q_MOC_RUN
#include "internal.h"
#include "jet/database.h"
#endif

#include <QFile>
#include <QString>
#include <QtTest>

namespace jetread {

inline QString sharedDir() {
    return qEnvironmentVariable("TORVALE_SHARED");
}

inline QString fixture(const QString& rel) {
    return sharedDir() + "/fixtures/jet/" + rel;
}

// The data tables need the fixtures too; without them they add no rows and init() skips.
inline bool haveFixtures() {
    return !sharedDir().isEmpty() && QFile::exists(fixture("jet4/testV2000.mdb"));
}

inline void skipWithoutFixtures() {
    if (!haveFixtures())
        QSKIP("TORVALE_SHARED is not set or holds no Jet fixtures; run through ctest");
}

inline std::string str(const QString& s) {
    return s.toStdString();
}

inline QByteArray load(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline void save(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

inline std::span<std::uint8_t> bytesOf(QByteArray& b) {
    return {reinterpret_cast<std::uint8_t*>(b.data()), std::size_t(b.size())};
}

inline void put32(QByteArray& b, qsizetype at, std::uint32_t v) {
    jet::put32(bytesOf(b), std::size_t(at), v);
}

inline std::uint32_t get32(const QByteArray& b, qsizetype at) {
    return jet::get32(
        std::span(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size())),
        std::size_t(at));
}

} // namespace jetread
