// The names outside ASCII that a run meets: the script's own name on the
// command line, the image a script line names, in UTF-8 (Notepad's default)
// and in the ANSI code page of the language (an older editor), and the
// folders of the log and the report (a user's profile). One table for the
// native runner and for pellomar-run.exe under wine.
#pragma once

#include <QByteArray>
#include <QString>

namespace pellomar::test {

struct FileNameRow {
    const char* name;
    // The locale wine starts in, which sets the ANSI code page (1252, 1251, 936).
    const char* locale;
    QString script; // on the command line
    QString image; // the file on disk
    QByteArray imageInScript; // what the script's _LF line holds
    QByteArray version; // _LV (upper case ASCII): reaches the unit's header line as these bytes
    QString folder; // of the log and the report
    bool ansi; // the script's bytes are in the ANSI code page
};

inline const FileNameRow kFileNameRows[] = {
    { "Latin accents, UTF-8", "C.UTF-8", QStringLiteral(u"Prüfung.sld"), QStringLiteral(u"bilder/Größe_é.bin"),
        QStringLiteral(u"bilder/Größe_é.bin").toUtf8(), QStringLiteral(u"PRÜFUNG").toUtf8(),
        QStringLiteral(u"Jürgen"), false },
    { "Latin accents, code page 1252", "C.UTF-8", "latin-1252.sld", QStringLiteral(u"Größe_é.bin"),
        QByteArray("Gr\xf6\xdf" "e_\xe9.bin"), QByteArray("PR\xdc" "FUNG"), QStringLiteral(u"Jürgen"), true },
    { "Cyrillic, UTF-8", "ru_RU.UTF-8", QStringLiteral(u"скрипт.sld"), QStringLiteral(u"Прошивка.bin"),
        QStringLiteral(u"Прошивка.bin").toUtf8(), QStringLiteral(u"версия").toUtf8(),
        QStringLiteral(u"Пользователь"), false },
    { "Cyrillic, code page 1251", "ru_RU.UTF-8", "cyrillic-1251.sld", QStringLiteral(u"Прошивка.bin"),
        QByteArray("\xcf\xf0\xee\xf8\xe8\xe2\xea\xe0.bin"), QByteArray("\xe2\xe5\xf0\xf1\xe8\xff"),
        QStringLiteral(u"Пользователь"), true },
    { "CJK, UTF-8", "zh_CN.UTF-8", QStringLiteral(u"脚本.sld"), QStringLiteral(u"固件/王芳.bin"),
        QStringLiteral(u"固件/王芳.bin").toUtf8(), QStringLiteral(u"版本").toUtf8(), QStringLiteral(u"王芳"),
        false },
    { "CJK, code page 936", "zh_CN.UTF-8", "cjk-936.sld", QStringLiteral(u"固件.bin"),
        QByteArray("\xb9\xcc\xbc\xfe.bin"), QByteArray("\xb0\xe6\xb1\xbe"), QStringLiteral(u"王芳"), true },
};

// The script of a row: the image flashed at 20000 with the row's version.
inline QByteArray fileNameScript(const FileNameRow& row)
{
    return "_TC \"^M\"\n_LF " + row.imageInScript + "\n_LA 20000\n_LV " + row.version + "\n_LP 1\n_LD\n";
}

// The unit's log shows received bytes outside ASCII as \xNN.
inline QString escapedAsTheUnitLogs(const QByteArray& bytes)
{
    QString out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += b >= 0x20 && b < 0x7f ? QString(QChar(b)) : QString("\\x%1").arg(b, 2, 16, QChar('0'));
    }
    return out;
}

} // namespace pellomar::test
