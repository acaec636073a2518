#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// The tool's messages in the user's language. The translations are compiled into the program
// (":/i18n/hidiap-cli_<language>.qm"); English, the language of the sources, needs none.
namespace hidiapcli {

// The languages the environment asks for, most wanted first, as the C library reads them for
// messages: LC_ALL, else LC_MESSAGES, else LANG; "C" or "POSIX" there means untranslated
// whatever LANGUAGE says; otherwise LANGUAGE (a colon-separated list) comes first. Each entry
// is a locale name such as "zh_CN" without encoding or modifier.
QStringList MessageLanguages();

// Installs the first translation the program carries for MessageLanguages(), on the calling
// thread's application object, before any message is translated. An English entry ahead of any
// carried language keeps the messages English. Returns the language installed, empty for none.
QString InstallTranslations(QCoreApplication& app);

} // namespace hidiapcli
