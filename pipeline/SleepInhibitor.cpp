/*
 * Asks the session's screen saver service for an inhibit without waiting, keeps the cookie from
 * its answer and gives that cookie back on destruction. Until the answer arrives through the event
 * loop the cookie is empty, and asked() alone tells that a request went out.
 */
#include "pipeline/SleepInhibitor.h"

#include "platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace pipeline {

namespace {
constexpr const char* service = "org.freedesktop.ScreenSaver";
constexpr const char* path = "/org/freedesktop/ScreenSaver";
}  // namespace

SleepInhibitor::SleepInhibitor(const QString& reason, QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;  // no session bus (a plain console, CI): nothing to ask
    auto call = QDBusMessage::createMethodCall(service, path, service, "Inhibit");
    call << QStringLiteral("Quillora") << reason;
    asked_ = true;
    // Watcher and connection both belong to this object, so destroying it before the answer also
    // drops the callback. After 5000 ms without an answer the call finishes as an error.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            platform::log(platform::Category::frames, platform::Level::debug,
                          "sleep inhibit not available: " + reply.error().message().toStdString());
            emit answered(false);
            return;
        }
        cookie_ = reply.value();
        emit answered(true);
    });
}

SleepInhibitor::~SleepInhibitor()
{
    if (!cookie_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto call = QDBusMessage::createMethodCall(service, path, service, "UnInhibit");
    call << *cookie_;
    bus.call(call, QDBus::NoBlock);
}

}  // namespace pipeline
