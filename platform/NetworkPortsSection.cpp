#include "platform/NetworkPortsSection.h"

#include "platform/ComPortMap.h"
#include "platform/IniText.h"

#include <optional>
#include <vector>

namespace {

const QString kSection = QStringLiteral("NetworkPorts");

struct TLine {
    qsizetype Start = 0;  // of the line
    qsizetype End = 0;    // of its text, before the line end
    qsizetype Next = 0;   // of the following line
    QString Text;         // stripped
};

std::vector<TLine> Lines(const QString& text)
{
    std::vector<TLine> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        qsizetype next = end;
        if (next < text.size() && text[next] == u'\r')
            ++next;
        if (next < text.size() && text[next] == u'\n')
            ++next;
        lines.push_back({start, end, next, IniStripped(QStringView(text).sliced(start, end - start))});
        start = next;
    }
    return lines;
}

std::optional<QString> SectionName(const QString& line)
{
    if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']'))
        return IniStripped(QStringView(line).sliced(1, line.size() - 2));
    return std::nullopt;
}

// The COM number a line of the section sets, or 0.
int EntryNumber(const QString& line, QString* value = nullptr)
{
    if (line.startsWith(u';'))
        return 0;
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return 0;
    if (value)
        *value = IniStripped(QStringView(line).sliced(equals + 1));
    return ComPortNumber(IniStripped(QStringView(line).first(equals)));
}

// The lines of the section that counts (the last one of that name): [first, end).
std::optional<std::pair<std::size_t, std::size_t>> SectionLines(const std::vector<TLine>& lines)
{
    std::optional<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = SectionName(lines[i].Text);
        if (!name)
            continue;
        if (found && found->second == lines.size())
            found->second = i;  // the section found last ends here
        if (name->compare(kSection, Qt::CaseInsensitive) == 0)
            found = std::pair{i + 1, lines.size()};
    }
    return found;
}

} // namespace

std::map<int, QString> ReadNetworkPorts(const QString& text)
{
    std::map<int, QString> ports;
    const std::vector<TLine> lines = Lines(text);
    const auto section = SectionLines(lines);
    if (!section)
        return ports;
    for (std::size_t i = section->first; i < section->second; ++i) {
        QString value;
        const int number = EntryNumber(lines[i].Text, &value);
        if (number == 0)
            continue;
        if (!IsNetworkPortUrl(value)) {
            ports.erase(number);  // the last line for a name counts, even one that names nothing
            continue;
        }
        const auto port = ParseNetworkPortUrl(value);
        ports[number] = port ? NetworkPortUrl(*port) : value;
    }
    return ports;
}

QString WithNetworkPort(const QString& text, int number, const QString& url)
{
    const QString lineEnd = text.contains(QStringLiteral("\r\n")) || !text.contains(u'\n') ? QStringLiteral("\r\n")
                                                                                            : QStringLiteral("\n");
    const QString entry = url.isEmpty() ? QString() : QStringLiteral("COM%1=%2").arg(number).arg(url);
    const std::vector<TLine> lines = Lines(text);
    const auto section = SectionLines(lines);
    if (!section) {
        if (entry.isEmpty())
            return text;
        QString result = text;
        if (!result.isEmpty() && !result.endsWith(u'\n') && !result.endsWith(u'\r'))
            result += lineEnd;
        if (!result.isEmpty() && !lines.empty() && !lines.back().Text.isEmpty())
            result += lineEnd;  // a blank line between sections, as the window writes them
        return result + u'[' + kSection + u']' + lineEnd + entry + lineEnd;
    }

    QString result;
    qsizetype copied = 0;  // text before this position is in result
    bool placed = false;
    std::size_t lastEntry = section->first - 1;  // the header, or the last line with content
    for (std::size_t i = section->first; i < section->second; ++i) {
        if (!lines[i].Text.isEmpty())
            lastEntry = i;
        if (EntryNumber(lines[i].Text) != number)
            continue;
        result += QStringView(text).sliced(copied, lines[i].Start - copied);
        if (!placed && !entry.isEmpty()) {
            result += entry;
            result += QStringView(text).sliced(lines[i].End, lines[i].Next - lines[i].End);
            placed = true;
        }
        copied = lines[i].Next;
    }
    if (!placed && !entry.isEmpty()) {
        const TLine& after = lines[lastEntry];
        result += QStringView(text).sliced(copied, after.Next - copied);
        if (after.Next == after.End)  // the last line of the file had no line end
            result += lineEnd;
        result += entry + lineEnd;
        copied = after.Next;
    }
    result += QStringView(text).sliced(copied);
    return result;
}
