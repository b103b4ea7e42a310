#pragma once
// One pellomar-unit process for real-time runs (integration tests, fault
// matrix, benchmarks): started with its options, read up to "ready" for the
// endpoints it serves, stopped when it goes out of scope. Qt Core only, so
// programs outside the test support library can use it too.
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace pellomar::test {

class UnitProcess {
public:
    explicit UnitProcess(QString program)
        : program_(std::move(program))
    {
    }
    ~UnitProcess() { stop(); }
    UnitProcess(const UnitProcess&) = delete;
    UnitProcess& operator=(const UnitProcess&) = delete;

    bool start(const QStringList& args, QProcess::ProcessChannelMode mode = QProcess::SeparateChannels)
    {
        proc_.setProcessChannelMode(mode);
        proc_.start(program_, args);
        if (!proc_.waitForStarted(5000))
            return false;
        while (!out_.contains("ready\n")) {
            if (!proc_.waitForReadyRead(5000))
                return false;
            out_ += QString::fromUtf8(proc_.readAllStandardOutput());
        }
        const auto tcp = QRegularExpression(
            "^tcp (?:127\\.0\\.0\\.1|\\[::1\\]):(\\d+)$", QRegularExpression::MultilineOption)
                             .match(out_);
        if (tcp.hasMatch())
            port = tcp.captured(1).toInt();
        const auto pty = QRegularExpression("^pty (\\S+)$", QRegularExpression::MultilineOption).match(out_);
        if (pty.hasMatch())
            ptyPath = pty.captured(1);
        return true;
    }

    // Everything the unit printed on stdout so far.
    QString output()
    {
        if (proc_.state() != QProcess::NotRunning)
            proc_.waitForReadyRead(300);
        out_ += QString::fromUtf8(proc_.readAllStandardOutput());
        return out_;
    }

    void stop()
    {
        if (proc_.state() == QProcess::NotRunning)
            return;
        proc_.terminate();
        if (!proc_.waitForFinished(3000))
            proc_.kill();
        proc_.waitForFinished(3000);
    }

    int port = 0;
    QString ptyPath;

protected:
    QProcess proc_;
    QString out_;

private:
    QString program_;
};

} // namespace pellomar::test
