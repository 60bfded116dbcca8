#pragma once

#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

// Finds where a page's QML and JavaScript reach the methods of its back ends: every place that
// names one of `methods` after a receiver, whether it calls it there or not (a method handed to
// Qt.callLater, a signal connected, an optional call `a?.m()`, a bracket access `a["m"](x)`),
// each place once, as "file: receiver.method". Calls inside comments are not calls; texts are
// no calls, but a bracket access names its method in one.
namespace pagecalls {

// The text with its comments and the insides of its texts blanked, but for a text in brackets
// (a property named by a text, `a["m"]`). A text may hold "//" or "a.m()" and is no call.
inline QString codeOnly(const QString &text)
{
    QString out = text;
    QChar quote;
    bool keep = false;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            } else if (!keep) {
                out[i] = u' ';
                if (c == u'\\' && i + 1 < out.size() && out.at(i + 1) != u'\n')
                    out[++i] = u' ';
            } else if (c == u'\\') {
                ++i;
            }
            continue;
        }
        if (c == u'"' || c == u'\'' || c == u'`') {
            quote = c;
            qsizetype before = i;
            while (before > 0 && out.at(before - 1).isSpace())
                --before;
            keep = before > 0 && out.at(before - 1) == u'[';
        } else if (c == u'/' && i + 1 < out.size() && out.at(i + 1) == u'/') {
            while (i < out.size() && out.at(i) != u'\n')
                out[i++] = u' ';
        } else if (c == u'/' && i + 1 < out.size() && out.at(i + 1) == u'*') {
            const qsizetype end = out.indexOf(QStringLiteral("*/"), i + 2);
            const qsizetype stop = end < 0 ? out.size() : end + 2;
            for (; i < stop; ++i) {
                if (out.at(i) != u'\n')
                    out[i] = u' ';
            }
            --i;
        }
    }
    return out;
}

// The receiver written just before `end`, as "a.b().c": dots as written (also "?."), what a
// call or an index holds left out. Empty when none (a literal, a parenthesised expression).
inline QString receiverBefore(const QString &t, qsizetype end)
{
    QStringList parts;
    qsizetype i = end;
    const auto skipSpace = [&] {
        while (i > 0 && t.at(i - 1).isSpace())
            --i;
    };
    const auto isNameChar = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; };
    for (;;) {
        skipSpace();
        QString groups;
        while (i > 0 && (t.at(i - 1) == u')' || t.at(i - 1) == u']')) {
            const QChar close = t.at(i - 1);
            const QChar open = close == u')' ? u'(' : u'[';
            int depth = 0;
            qsizetype j = i;
            do {
                --j;
                if (t.at(j) == close)
                    ++depth;
                else if (t.at(j) == open)
                    --depth;
            } while (j > 0 && depth > 0);
            if (depth != 0)
                return parts.join(u'.');
            groups.prepend(close == u')' ? QStringLiteral("()") : QStringLiteral("[]"));
            i = j;
            skipSpace();
        }
        qsizetype start = i;
        while (start > 0 && isNameChar(t.at(start - 1)))
            --start;
        if (start == i)
            return parts.join(u'.');
        parts.prepend(t.mid(start, i - start) + groups);
        i = start;
        skipSpace();
        if (i == 0 || t.at(i - 1) != u'.')
            return parts.join(u'.');
        --i;
        if (i > 0 && t.at(i - 1) == u'?')
            --i;
    }
}

// Each place of `text` (a file named `file`) that reaches one of `methods`.
inline QStringList placesIn(const QString &file, const QString &text, const QSet<QString> &methods)
{
    static const QRegularExpression access(QStringLiteral(
        "(?:\\?\\.|\\.)\\s*([A-Za-z_$][\\w$]*)|\\[\\s*([\"'`])([A-Za-z_$][\\w$]*)\\2\\s*\\]"));
    const QString code = codeOnly(text);
    QStringList places;
    for (const QRegularExpressionMatch &m : access.globalMatch(code)) {
        const QString method = m.captured(1).isEmpty() ? m.captured(3) : m.captured(1);
        if (!methods.contains(method))
            continue;
        places << file + QStringLiteral(": ") + receiverBefore(code, m.capturedStart()) + u'.'
                + method;
    }
    return places;
}

// What differs between the places found and those the wiring lists (a place listed as often as
// the page has it): each as "lacks: place (n in the page, m in the wiring)" or "no longer in the
// page: ...". Empty when they agree.
inline QStringList differences(const QStringList &found, const QStringList &wired)
{
    QMap<QString, QPair<int, int>> counts;
    for (const QString &place : found)
        ++counts[place].first;
    for (const QString &place : wired)
        ++counts[place].second;
    QStringList out;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const auto [inPage, inWiring] = it.value();
        if (inPage == inWiring)
            continue;
        out << (inPage > inWiring ? QStringLiteral("the walk's wiring lacks: ")
                                  : QStringLiteral("no longer in the page: "))
                + QStringLiteral("%1 (%2 in the page, %3 in the wiring)")
                      .arg(it.key())
                      .arg(inPage)
                      .arg(inWiring);
    }
    return out;
}

} // namespace pagecalls
