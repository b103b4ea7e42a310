// pellomar-unit --replay: the replay engine on Qt's event loop and the real
// clock, on TCP or a pseudo-terminal as the recorded run's link was. It
// carries out the engine's actions (sends, closes, resets, a device that
// goes away, refused connections, a unit that stops reading) and prints its
// messages; the program ends when the replay does.
#pragma once

#include "replay/ReplayEngine.h"
#include "unit/PtyLink.h"
#include "unit/UnitOptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <fstream>
#include <memory>
#include <set>
#include <string>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace pellomar::unit {

class ReplayServer : public QObject {
    Q_OBJECT
public:
    ReplayServer(const UnitOptions& options, std::string transcript, replay::Recording recording,
        replay::ReplayOptions replayOptions, QObject* parent = nullptr);
    ~ReplayServer() override;

    // Opens the recorded link and prints its lines on stdout.
    bool start(std::string* error);
    // Closes the links; prints where the replay stood if it had not ended.
    void stop();
    // 0: the tool did as recorded; kReplayDiverged: it did not, or the
    // replay was stopped before the end.
    int exitStatus() const;

signals:
    void ended();

private:
    void onNewConnection();
    void onClientGone(QTcpSocket* gone);
    void readClient(QTcpSocket* from);
    void readPty();
    void writePty();
    void afterEngine();
    void apply(const replay::Action& action);
    void dropClient(bool reset);
    bool listen(std::string* error);
    void refuse();
    bool openPty(std::string* error);
    bool makeLink(std::string* error);
    void removeLink();
    std::int64_t nowMs() const;
    void log(const std::string& what, const char* data = nullptr, std::size_t n = 0);

    UnitOptions opt_;
    std::string transcript_;
    replay::ReplayOptions replayOptions_;
    std::unique_ptr<replay::ReplayEngine> engine_;
    replay::Recording recordingForStart_;
    QElapsedTimer clock_;
    QTimer timer_;
    bool tcp_ = true;
    bool reading_ = true;
    bool ended_ = false;

    QTcpServer* server_ = nullptr;
    QTcpSocket* client_ = nullptr;
    // Connections the replay closed: read and thrown away until they go.
    std::set<QTcpSocket*> closing_;
    quint16 port_ = 0;
    int holder_ = -1; // the port, bound but not listening, while connections are refused

    PtyLink pty_;
    std::unique_ptr<QSocketNotifier> ptyRead_;
    std::unique_ptr<QSocketNotifier> ptyWrite_;
    std::string ptyOut_;
    bool linkMade_ = false;
    bool toolHasPty_ = false; // the tool has sent on this pty: the slave kept here is let go
    bool ptyGone_ = false; // and has closed it since

    std::ofstream log_;
};

} // namespace pellomar::unit
