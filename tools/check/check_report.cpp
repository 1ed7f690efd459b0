#include "tools/check/check_report.h"

#include <stdio.h>

#include "platform/posix/support/windows_name.h"

namespace {

// What a string of the report holds at one place: a character of its UTF-8, a control
// character among them (its number), or a byte that is not UTF-8 at all.
enum Piece { kCharacter, kControl, kStrayByte };

// The piece at text[at], its length in bytes, and the number a control or stray byte is
// written with.
Piece PieceAt(const std::string& text, size_t at, size_t& length, unsigned& number)
{
    length = Utf8SequenceLength(text, at);
    unsigned char lead = (unsigned char)text[at];
    if (length == 0) {
        length = 1;
        number = lead;
        return kStrayByte;
    }
    if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
        number = lead;
        return kControl;
    }
    unsigned char second = length == 2 ? (unsigned char)text[at + 1] : 0;
    if (lead == 0xC2 && second < 0xA0) { // U+0080 to U+009F: a terminal acts on those too
        number = second;
        return kControl;
    }
    return kCharacter;
}

std::string Numbered(const char* format, unsigned number)
{
    char code[16];
    snprintf(code, sizeof code, format, number);
    return code;
}

std::string Shown(const std::string& text)
{
    std::string out;
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        unsigned number = 0;
        if (PieceAt(text, at, length, number) == kCharacter)
            out.append(text, at, length);
        else
            out += Numbered("\\x%02X", number);
    }
    return out;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t at = 0, length = 0; at < text.size(); at += length) {
        unsigned number = 0;
        Piece piece = PieceAt(text, at, length, number);
        if (piece == kStrayByte)
            out += Numbered("\\udc%02x", number);
        else if (piece == kControl)
            out += Numbered("\\u%04x", number);
        else if (text[at] == '"' || text[at] == '\\')
            out += std::string("\\") + text[at];
        else
            out.append(text, at, length);
    }
    return out + "\"";
}

std::string Counted(int count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A driver name (the code page's bytes) as Windows shows it.
std::string NameOf(const FolderCheck& check, const CheckedPpd& ppd)
{
    return AnsiToUtf8(ppd.name, check.codePage);
}

// One member of the document holding a list of count items, one a line; item(i) is the text
// of the i-th.
template <typename ItemText>
void WriteJsonList(const ReportSink& write, const char* key, size_t count, ItemText item)
{
    write(std::string("  \"") + key + "\": [");
    for (size_t i = 0; i < count; i++)
        write((i == 0 ? "\n    " : ",\n    ") + item(i));
    write(count == 0 ? "],\n" : "\n  ],\n");
}

} // namespace

void WriteCheckText(const FolderCheck& check, const ReportSink& write)
{
    if (!check.codePageFrom.empty())
        write("code page " + std::to_string(check.codePage) + ", " + check.codePageFrom + "\n");
    for (const CheckedPpd& ppd : check.ppds)
        write(Shown(ppd.file) + " -> " +
              (ppd.hasName ? "\"" + Shown(NameOf(check, ppd)) + "\"" : "(no name)") + "\n");
    for (const Problem& problem : check.problems)
        write(Shown(problem.file) + ": " + problem.level + ": " + Shown(problem.message) + " [" +
              problem.code + "]\n");
    write(Counted((int)check.ppds.size(), "PPD") + ", " + Counted(check.errors, "error") + ", " +
          Counted(check.warnings, "warning") + "\n");
}

void WriteCheckJson(const FolderCheck& check, const ReportSink& write)
{
    write("{\n  \"code_page\": " + std::to_string(check.codePage) + ",\n");
    WriteJsonList(write, "ppds", check.ppds.size(), [&](size_t i) {
        const CheckedPpd& ppd = check.ppds[i];
        return "{\"file\": " + JsonString(ppd.file) + ", \"name\": " +
               (ppd.hasName ? JsonString(NameOf(check, ppd)) : "null") + "}";
    });
    WriteJsonList(write, "driver_files", check.driverFiles.size(),
                  [&](size_t i) { return JsonString(check.driverFiles[i]); });
    WriteJsonList(write, "problems", check.problems.size(), [&](size_t i) {
        const Problem& problem = check.problems[i];
        return "{\"level\": " + JsonString(problem.level) +
               ", \"file\": " + JsonString(problem.file) +
               ", \"code\": " + JsonString(problem.code) +
               ", \"message\": " + JsonString(problem.message) + ", \"other\": " +
               (problem.other.empty() ? "null" : JsonString(problem.other)) + "}";
    });
    write("  \"errors\": " + std::to_string(check.errors) + ",\n  \"warnings\": " +
          std::to_string(check.warnings) + "\n}\n");
}
