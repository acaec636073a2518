/*
 * Picks the message language from the environment and loads a matching translation carried in the
 * program. MessageLanguages reads LC_ALL, LC_MESSAGES or LANG and strips encoding and modifier
 * through LocaleName. Only when that locale is translatable does it put the LANGUAGE entries ahead
 * of it. InstallTranslations walks that list, stops at the first English entry, and otherwise
 * tries each full name and then its bare language against the resource files.
 */
#include "CliTranslations.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTranslator>

namespace hidiapcli {

namespace {

// "zh_CN.UTF-8@latin" -> "zh_CN"
QString LocaleName(const QString& value) {
    QString name = value.trimmed();
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        name.truncate(cut);
    return name;
}

bool IsUntranslated(const QString& name) {
    return name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX");
}

} // namespace

QStringList MessageLanguages() {
    QString messages;
    // The first non-empty variable wins; if all three are empty the locale is empty and counts as
    // untranslated.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        messages = qEnvironmentVariable(var);
        if (!messages.isEmpty())
            break;
    }
    const QString locale = LocaleName(messages);
    if (IsUntranslated(locale))
        return {};
    QStringList languages;
    // C, POSIX and repeated entries in LANGUAGE are dropped, and the LC_* locale is appended last
    // unless LANGUAGE already named it.
    for (const QString& entry : qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts)) {
        const QString name = LocaleName(entry);
        if (!IsUntranslated(name) && !languages.contains(name))
            languages << name;
    }
    if (!languages.contains(locale))
        languages << locale;
    return languages;
}

QString InstallTranslations(QCoreApplication& app) {
    for (const QString& language : MessageLanguages()) {
        // An English entry ends the search even when later entries have translations, since
        // English needs no file.
        if (language == QLatin1String("en") || language.startsWith(QLatin1String("en_")))
            return {};
        // "zh_CN" first, then the bare language "zh".
        QStringList candidates{language};
        const qsizetype underscore = language.indexOf(u'_');
        if (underscore > 0)
            candidates << language.left(underscore);
        for (const QString& candidate : candidates) {
            const QString file = QStringLiteral(":/i18n/hidiap-cli_%1.qm").arg(candidate);
            if (!QFile::exists(file))
                continue;
            // Lives as long as the application, which uses it for every translate().
            auto* translator = new QTranslator(&app);
            // A file that exists but fails to load is deleted, and the next candidate is tried.
            if (translator->load(file)) {
                app.installTranslator(translator);
                return candidate;
            }
            delete translator;
        }
    }
    return {};
}

} // namespace hidiapcli
