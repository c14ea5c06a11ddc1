#pragma once
// The environment for a benchmarked app run: every folder the app writes under `home`, and no sleep
// inhibitor taken (a bench machine has no session to hold it for).

#include <QProcessEnvironment>
#include <QString>

namespace bench {

inline QProcessEnvironment appEnvironment(const QString& home)
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("HOME", home);
    env.insert("QV_ALLOW_NAP", "1");
    return env;
}

}  // namespace bench
