// Replays the seed corpus and every kept finding of the fuzz targets through the same entry
// functions that the fuzz programs run (fuzz/FuzzTargets). A broken rule aborts the program with
// the target and the input named.
#include "fuzz/FuzzTargets.h"

#include <QDir>
#include <QFile>
#include <QtTest>

class TestFuzzReplay : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void corpus_data();
    void corpus();
};

void TestFuzzReplay::corpus_data()
{
    QTest::addColumn<int>("target");
    for (size_t i = 0; i < zvpfuzz::TargetCount; ++i)
        QTest::newRow(zvpfuzz::Targets[i].name) << int(i);
}

void TestFuzzReplay::corpus()
{
    QFETCH(int, target);
    const zvpfuzz::Target &t = zvpfuzz::Targets[target];
    const QDir dir(QStringLiteral(ZVP_SOURCE_DIR "/tests/fuzz-corpus/") + QLatin1String(t.name));
    const QStringList inputs = dir.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!inputs.isEmpty(), qPrintable(QStringLiteral("no seed inputs in ") + dir.path()));
    for (const QString &name : inputs) {
        QFile file(dir.filePath(name));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray bytes = file.readAll();
        const QByteArray label = QFile::encodeName(file.fileName());
        zvpfuzz::SetCurrentInputName(label.constData());
        t.run(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
    }
    zvpfuzz::SetCurrentInputName(nullptr);
}

QTEST_GUILESS_MAIN(TestFuzzReplay)
#include "tst_fuzzreplay.moc"
