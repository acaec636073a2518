#pragma once

#include "UpdateLink.h"

#include <QString>

// The version check: asks the selected hub for its firmware version and compares it with the
// built-in one. Qt Core only; the window shows the result.
namespace hidiap {

struct VersionCheckResult {
    bool hubSelected = false;
    bool answered = false;        // a reply with status 0 came
    QString text;                 // the hub's version, eight hex digits
    bool updateAvailable = false; // the hub runs an older version than the built-in one
};

// primeFirst: the hub was just picked from the port list; one request is sent first and its
// answer not used (the hub answers the second the same way).
VersionCheckResult CheckVersion(UpdateLink& link, bool primeFirst);

} // namespace hidiap
