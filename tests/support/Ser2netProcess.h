#pragma once
// Debian's ser2net for real-time runs (integration tests, the desktop
// tool's test, benchmarks): started with a YAML file of the test's own, in
// the foreground, on 127.0.0.1 only, and stopped by its process id when it
// goes out of scope. Each export serves one device (a pseudo-terminal) to one
// client at a time, raw or with telnet(rfc2217). Qt Core only.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QVector>

namespace pellomar::test {

class Ser2netProcess {
public:
    struct Export {
        QString device;
        bool rfc2217 = true;
        int port = 0; // set by start()
        QString url() const
        {
            return QString(rfc2217 ? "rfc2217" : "socket") + "://127.0.0.1:" + QString::number(port);
        }
    };

    ~Ser2netProcess() { stop(); }

    // Writes the YAML into `dir` and starts ser2net; true once every export
    // takes connections. `baudSpec` is the device's setting before any
    // client changes it ("9600n81").
    bool start(const QString& dir, QVector<Export>& exports, const QString& baudSpec = "9600n81")
    {
        QString yaml;
        for (int i = 0; i < exports.size(); ++i) {
            exports[i].port = freePort();
            yaml += QString(
                "connection: &unit%1\n  accepter: %2tcp,127.0.0.1,%3\n  connector: serialdev,%4,%5,local\n"
                "  options:\n    max-connections: 1\n")
                        .arg(i)
                        .arg(exports[i].rfc2217 ? "telnet(rfc2217)," : "")
                        .arg(exports[i].port)
                        .arg(exports[i].device, baudSpec);
        }
        const QString file = QDir(dir).filePath("ser2net.yaml");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(yaml.toUtf8()) != yaml.toUtf8().size())
            return false;
        f.close();
        proc_.setProcessChannelMode(QProcess::MergedChannels);
        // -n: the foreground; -u: no UUCP locks; the pid file of its own.
        proc_.start("ser2net", { "-n", "-u", "-c", file, "-P", QDir(dir).filePath("ser2net.pid") });
        if (!proc_.waitForStarted(5000))
            return false;
        for (const Export& e : exports) {
            bool up = false;
            for (int i = 0; i < 300 && !up && proc_.state() == QProcess::Running; ++i) {
                QTcpSocket probe;
                probe.connectToHost("127.0.0.1", quint16(e.port));
                up = probe.waitForConnected(100);
                if (!up)
                    QThread::msleep(10);
            }
            if (!up)
                return false;
        }
        return true;
    }

    qint64 pid() const { return proc_.processId(); }
    QString output() { return QString::fromUtf8(proc_.readAll()); }

    // SIGTERM to its process id, then wait for it.
    void stop()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.terminate();
        if (!proc_.waitForFinished(3000))
            proc_.kill();
        proc_.waitForFinished(3000);
    }

    static int freePort()
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        return s.serverPort();
    }

private:
    QProcess proc_;
};

} // namespace pellomar::test
