#pragma once
// Published fields: a getter, a setter and a `…Changed` signal each, changed on the main thread only.

#include <utility>

namespace pipeline {

// Says (in the developer log, and by assertion in debug builds) when `who` is used off the main thread.
void assertMainThread(const char* who);

// Sets a published field of `owner` and sends its signal when the value really changed. Main thread.
template <class Owner, class T, class V>
bool publish(Owner& owner, T& field, V&& value, void (Owner::*signal)())
{
    assertMainThread(Owner::staticMetaObject.className());
    if (field == value)
        return false;
    field = std::forward<V>(value);
    emit(owner.*signal)();
    return true;
}

}  // namespace pipeline
