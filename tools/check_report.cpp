/*
 * Turns a FolderCheck into a report, either as text lines or as one JSON document. The JSON path
 * first builds each entry as a finished JSON string, then prints every list through one helper
 * that lays out the commas and line ends. Members come in a fixed order, and the plain-number
 * counts close the object.
 */
#include "tools/check_report.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "platform/posix/support/escape_text.h"

namespace {

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char byte : text) {
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += (char)byte;
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out += (char)byte;
        } else {
            char code[8];
            snprintf(code, sizeof code, "\\u%04x", byte);
            out += code;
        }
    }
    return out + "\"";
}

// Counted(1, "PPD") gives "1 PPD" and Counted(0, "error") gives "0 errors".
std::string Counted(int count, const char* noun)
{
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// One member of the document holding a list, one item a line.
void PrintJsonList(FILE* out, const char* key, const std::vector<std::string>& items)
{
    // An empty list prints as `[],`. Otherwise each item gets its own line, and a comma comes
    // before every item after the first. The trailing comma is always written because a scalar
    // member follows.
    fprintf(out, "  \"%s\": [", key);
    for (size_t i = 0; i < items.size(); i++)
        fprintf(out, "%s\n    %s", i == 0 ? "" : ",", items[i].c_str());
    fprintf(out, "%s],\n", items.empty() ? "" : "\n  ");
}

} // namespace

void PrintCheckText(FILE* out, const FolderCheck& check)
{
    // The code-page line appears only when codePageFrom names where the page came from.
    if (!check.codePageFrom.empty())
        fprintf(out, "code page %d, %s\n", check.codePage, check.codePageFrom.c_str());
    for (const CheckedPpd& ppd : check.ppds)
        fprintf(out, "%s -> %s\n", HexEscape(ppd.file, false).c_str(),
                ppd.hasName ? ("\"" + HexEscape(ppd.name, false) + "\"").c_str() : "(no name)");
    for (const Problem& problem : check.problems)
        fprintf(out, "%s: %s: %s [%s]\n", HexEscape(problem.file, false).c_str(),
                problem.level.c_str(), HexEscape(problem.message, false).c_str(),
                problem.code.c_str());
    fprintf(out, "%s, %s, %s\n", Counted((int)check.ppds.size(), "PPD").c_str(),
            Counted(check.errors, "error").c_str(), Counted(check.warnings, "warning").c_str());
}

void PrintCheckJson(FILE* out, const FolderCheck& check)
{
    std::vector<std::string> ppds, driverFiles, problems;
    for (const CheckedPpd& ppd : check.ppds)
        ppds.push_back("{\"file\": " + JsonString(ppd.file) +
                       ", \"name\": " + (ppd.hasName ? JsonString(ppd.name) : "null") + "}");
    for (const std::string& file : check.driverFiles)
        driverFiles.push_back(JsonString(file));
    for (const Problem& problem : check.problems)
        problems.push_back("{\"level\": " + JsonString(problem.level) +
                           ", \"file\": " + JsonString(problem.file) +
                           ", \"code\": " + JsonString(problem.code) +
                           ", \"message\": " + JsonString(problem.message) +
                           ", \"other\": " +
                           (problem.other.empty() ? "null" : JsonString(problem.other)) + "}");
    // Unlike the text form, code_page is printed every time.
    fprintf(out, "{\n  \"code_page\": %d,\n", check.codePage);
    PrintJsonList(out, "ppds", ppds);
    PrintJsonList(out, "driver_files", driverFiles);
    PrintJsonList(out, "problems", problems);
    // These come last so that no comma follows the final member.
    fprintf(out, "  \"errors\": %d,\n  \"warnings\": %d\n}\n", check.errors, check.warnings);
}
