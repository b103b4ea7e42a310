// Serves one UnitModel over a TCP port and/or a pseudo-terminal, on Qt's
// event loop and the real clock. Answers go to the link that last sent bytes.
#pragma once

#include "unit/Pacer.h"
#include "unit/PtyLink.h"
#include "unit/UnitModel.h"
#include "unit/UnitOptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <fstream>
#include <memory>
#include <string>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace pellomar::unit {

class UnitServer : public QObject {
    Q_OBJECT
public:
    explicit UnitServer(const UnitOptions& options, QObject* parent = nullptr);
    ~UnitServer() override;

    // Opens the links and prints their lines on stdout; false with a reason on failure.
    bool start(std::string* error);
    // Closes the links and removes the --link symlink.
    void stop();

private:
    enum class Source { None, Tcp, Pty };

    void onNewConnection();
    void onClientGone();
    void pumpInput();
    void feed(Source from, const char* data, std::size_t n);
    void afterModel();
    void flushOutput();
    void writePty();
    void dropLink();
    void startRestart();
    void startReenumeration();
    void finishRestart();
    void reportImages();
    bool openPty(std::string* error);
    void closePty();
    bool makeLink(std::string* error);
    void removeLink();
    void setPtyReading(bool on);
    double nowMsPrecise() const;
    std::int64_t nowMs() const;
    void log(const std::string& what, const char* data = nullptr, std::size_t n = 0);

    UnitOptions opt_;
    UnitModel model_;
    QElapsedTimer clock_;
    Pacer pacer_;
    QTimer modelTimer_;
    QTimer paceTimer_;

    QTcpServer* server_ = nullptr;
    QTcpSocket* client_ = nullptr;

    PtyLink pty_;
    std::unique_ptr<QSocketNotifier> ptyRead_;
    std::unique_ptr<QSocketNotifier> ptyWrite_;
    std::string ptyOut_;
    std::size_t ptyOutAt_ = 0; // what of ptyOut_ is written already
    bool linkMade_ = false;

    Source active_ = Source::None;
    bool restartScheduled_ = false;
    quint16 tcpPort_ = 0; // the port listened on, to listen on again after a restart
    std::size_t imagesReported_ = 0;
    // When the current upload's first and last data bytes were read, to the
    // microsecond (the model's own stats count whole milliseconds).
    double firstDataAt_ = -1;
    double lastDataAt_ = -1;
    double headerAt_ = -1; // when the last upload header's line end was read
    std::ofstream log_;
};

} // namespace pellomar::unit
