// What the quotation program loads before its window first paints, seen by the dynamic linker:
// the window's start-up as it is (the start-up probe's child, which ends once the window has
// painted) with and without a price list remembered from the last session, which is read (and
// its reader loaded) only once the window has painted. And how its modules
// are loaded: by interface and version, a module of another interface refused, not called.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>

#include "dialog/extrawindows.h"
#include "dialog/modules.h"
#include "dialog/pricelistreader.h"
#include "pricing/pricelist.h"
#include "pricing/pricelistfile.h"

namespace {

struct Started {
    bool painted = false;
    QStringList libraries;  // every file the dynamic linker loaded, by name
};

Started StartWindow(const QString& settings) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), settings);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), settings);
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    environment.remove(QStringLiteral("LD_DEBUG_OUTPUT"));
    environment.remove(QStringLiteral("VARNOCK_MODULE_DIR"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(VARNOCK_STARTUP_PROBE), {QStringLiteral("--child")});
    Started started;
    if (!child.waitForFinished(120000)) {
        return started;
    }
    started.painted = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                      child.readAllStandardOutput().startsWith("painted ");
    static const QRegularExpression loaded(QStringLiteral(R"(file=(\S+) \[)"));
    for (const auto& match :
         loaded.globalMatch(QString::fromLocal8Bit(child.readAllStandardError()))) {
        started.libraries << QFileInfo(match.captured(1)).fileName();
    }
    started.libraries.removeDuplicates();
    return started;
}

bool Loads(const Started& started, const QString& part) {
    return std::any_of(started.libraries.begin(), started.libraries.end(),
                       [&](const QString& name) { return name.contains(part); });
}

TEST(StartUp, TheWindowLoadsOnlyWhatItsFirstPaintNeeds) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString list = folder.filePath(QStringLiteral("店.toml"));
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const std::string text = varnock::PriceListText(varnock::BuiltInPriceList());
        ASSERT_EQ(file.write(text.data(), qint64(text.size())), qint64(text.size()));
        ASSERT_TRUE(file.flush());
    }
    struct Case {
        const char* name;
        QString remembered;  // the list of the last session; empty: none
    };
    const Case cases[] = {
        {"no list remembered", {}},
        {"a list remembered", list},
    };
    // What only the other windows need: their module, the quotation book's Qt SQL, charts and
    // printing; and the price-list reader, which reads a remembered list once the window has
    // painted.
    const QStringList never{
        QStringLiteral("libvarnock-extra"), QStringLiteral("libQt6Sql"),
        QStringLiteral("libQt6Charts"),     QStringLiteral("libQt6PrintSupport"),
        QStringLiteral("libzip"),           QStringLiteral("libvarnock-pricelist")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir settings;
        ASSERT_TRUE(settings.isValid());
        if (!c.remembered.isEmpty()) {
            ASSERT_TRUE(QDir(settings.path()).mkpath(QStringLiteral("varnock")));
            QFile file(settings.filePath(QStringLiteral("varnock/varnock.conf")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            const QByteArray text = "[priceList]\nfile=" + c.remembered.toUtf8() + '\n';
            ASSERT_EQ(file.write(text), text.size());
            ASSERT_TRUE(file.flush());
        }
        const Started started = StartWindow(settings.path());
        ASSERT_TRUE(started.painted);
        // The linker says what it loaded: Qt Widgets at least.
        ASSERT_TRUE(Loads(started, QStringLiteral("libQt6Widgets")))
            << started.libraries.join(u' ').toStdString();
        for (const QString& part : never) {
            EXPECT_FALSE(Loads(started, part)) << part.toStdString();
        }
    }
}

TEST(StartUp, ModulesAreLoadedByInterfaceAndVersion) {
    qputenv("VARNOCK_MODULE_DIR", VARNOCK_MODULE_BUILD_DIR);
    int argc = 1;
    char name[] = "varnock_startup_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString folder = QDir(QStringLiteral(VARNOCK_MODULE_BUILD_DIR)).absolutePath();

    // The reader's module is the reader.
    QString error;
    varnock::PriceListReader* reader =
        varnock::LoadModule<varnock::PriceListReader>(QStringLiteral("varnock-pricelist"), &error);
    ASSERT_NE(reader, nullptr) << error.toStdString();
    auto read = reader->ReadPriceListFile(folder + QStringLiteral("/没有这个文件.toml"));
    ASSERT_TRUE(std::holds_alternative<QString>(read));
    EXPECT_TRUE(std::get<QString>(read).contains(QStringLiteral("没有这个文件.toml")))
        << std::get<QString>(read).toStdString();

    // Asked for another interface (as a module of an older or newer program would be), it is
    // refused with its file and the version the program needs, in every folder looked in.
    error.clear();
    EXPECT_EQ(
        varnock::LoadModule<varnock::ExtraWindows>(QStringLiteral("varnock-pricelist"), &error),
        nullptr);
    const QString refused =
        folder +
        QStringLiteral(
            "/libvarnock-pricelist.so：附加模块的版本与程序不符（需要 " VARNOCK_EXTRA_WINDOWS_IID
            "）");
    EXPECT_TRUE(error.startsWith(refused)) << error.toStdString();

    // A module that is nowhere: the loader's reason for each folder.
    error.clear();
    EXPECT_EQ(
        varnock::LoadModule<varnock::PriceListReader>(QStringLiteral("varnock-nowhere"), &error),
        nullptr);
    EXPECT_EQ(error.count(u'\n') + 1, varnock::ModuleFolders().size()) << error.toStdString();
}

}  // namespace
