// Requests the server must not take as asked: refused without a response, or answered with
// "STATUS" false, and never changing the measuring parameters (neither whole sets nor updates).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Configuration.h"
#include "Documents.h"
#include "ExchangeFiles.h"
#include "ServerHarness.h"

namespace servertest {
namespace {

using servermod::json;
using servermod::kMaxRequestBytes;

// A SET_CONFIGURATION whose values all lie on the edges of their ranges, with `member` removed
// (no value) or given the JSON text `value`.
std::string SetRequest(const std::string& member = "", const char* value = nullptr) {
    json request = {{"COMMAND", "SET_CONFIGURATION"},
                    {"VISUAL_PRESET", 6},
                    {"DIGITAL_GAIN", 0},
                    {"MIN_DEPTH", 0},
                    {"MAX_DEPTH", 200000},
                    {"MIN_AREA", 10},
                    {"MAX_AREA", 200000},
                    {"FOW_WIDTH", 2000},
                    {"FOW_HEIGHT", 0},
                    {"REGION_WIDTH", 1920},
                    {"REGION_HEIGHT", 1080},
                    {"REGION_OFFSET_X", -10000},
                    {"REGION_OFFSET_Y", 10000},
                    {"DRAW_SIZE", true}};
    if (value != nullptr) {
        request[member] = json::parse(value);
    } else if (!member.empty()) {
        request.erase(member);
    }
    return request.dump();
}

// As SetRequest, with `member` given the JSON text `text` as it stands.
std::string SetRequestWithText(const std::string& member, const std::string& text) {
    std::string request = SetRequest(member, R"("@")");
    return request.replace(request.find(R"("@")"), 3, text);
}

// A PING whose member "EXTRA" makes the whole document `depth` levels deep.
std::string PingNested(size_t depth) {
    return R"({"COMMAND":"PING","EXTRA":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
}

struct BadRequest {
    const char* name;
    std::string request;
    // Refused: a part of the "Error occurred: " line. Answered: empty.
    std::string refusedWith;
    // Answered with "STATUS" false: a console line that says why.
    std::string line;
};

class BadRequests : public ServerTest {};

TEST_F(BadRequests, AreRefusedOrAnsweredWithStatusFalse) {
    const BadRequest cases[] = {
        {"empty file", "", "parse error at line 1, column 1", ""},
        {"truncated", R"({"COMMAND":"PI)", "parse_error", ""},
        {"comment", "// ping\n{\"COMMAND\":\"PING\"}", "parse_error", ""},
        {"trailing garbage", R"({"COMMAND":"PING"} x)", "expected end of input", ""},
        {"two documents", R"({"COMMAND":"PING"}{"COMMAND":"PING"})", "expected end of input", ""},
        {"NUL byte and garbage after the document",
         std::string(R"({"COMMAND":"PING"})") + '\0' + "garbage",
         "parse error at byte 19: syntax error while parsing value - unexpected NUL byte", ""},
        {"NUL byte after white space", std::string(R"({"COMMAND":"PING"} )") + '\0',
         "parse error at byte 20", ""},
        {"NUL byte inside a string", std::string(R"({"COMMAND":"PI)") + '\0' + R"(NG"})",
         "control character U+0000 (NUL) must be escaped", ""},
        {"one level too deep", PingNested(servermod::kMaxRequestDepth + 1),
         "request nested deeper than 64 levels", ""},
        // About 59,000 levels overflowed the stack of the library's serialiser when the "Test:"
        // lines printed the member.
        {"SET_CONFIGURATION with a member nested 60,000 deep",
         SetRequestWithText("MIN_AREA", std::string(60000, '[') + std::string(60000, ']')),
         "request nested deeper than 64 levels", ""},
        {"1 MiB of opening brackets", std::string(kMaxRequestBytes, '['),
         "request nested deeper than 64 levels", ""},
        {"larger than 1 MiB",
         std::string(R"({"COMMAND":"PING"})") + std::string(kMaxRequestBytes, ' '),
         "larger than 1048576 bytes", ""},
        {"array", R"(["COMMAND","PING"])", "", "ServerJson: Correct json not found."},
        {"object without COMMAND", R"({"command":"PING"})", "",
         "ServerJson: Correct json not found."},
        {"number as COMMAND", R"({"COMMAND":4})", "",
         "ServerJson: Correct json command not found."},
        {"lower-case ping", R"({"COMMAND":"ping"})", "",
         "ServerJson: Correct json command not found."},
        {"SET without DRAW_SIZE", SetRequest("DRAW_SIZE"), "", "Test: Status = 0"},
        {"DRAW_SIZE given as 1", SetRequest("DRAW_SIZE", "1"),
         "type must be boolean, but is number", ""},
        {"string for a number", SetRequest("MIN_AREA", R"("100")"),
         "type must be number, but is string", ""},
        {"null for a number", SetRequest("FOW_HEIGHT", "null"), "type must be number, but is null",
         ""},
        {"one value out of range", SetRequest("REGION_WIDTH", "1920.5"), "", "Test: 11"},
        {"int beyond the int range", SetRequest("VISUAL_PRESET", "1e12"), "", "Test: 11"},
        {"integer just beyond the int range", SetRequest("REGION_OFFSET_X", "2147483648"), "",
         "Test: 11"},
        {"number beyond the float range", SetRequest("MAX_DEPTH", "1e39"), "", "Test: 11"},
        {"negative beyond the float range", SetRequest("MIN_DEPTH", "-1e39"), "", "Test: 11"},
        // Not served at all: a client waiting for its identifier could not tell the answer.
        {"REQUEST_ID a number", R"({"COMMAND":"PING","REQUEST_ID":7})", "",
         "ServerJson: REQUEST_ID is not a string."},
        {"REQUEST_ID null on a whole set", SetRequest("REQUEST_ID", "null"), "",
         "ServerJson: REQUEST_ID is not a string."},
        // An update is taken whole or not at all; a name it does not know may be a misspelt
        // parameter, which must not pass for a change made.
        {"update naming an unknown member",
         R"({"COMMAND":"UPDATE_CONFIGURATION","MIN_DEPTH":0.5,"MIN_DEPT":0.5})", "",
         R"(ServerJson: UPDATE_CONFIGURATION refused: unknown member "MIN_DEPT".)"},
        {"update naming a member 1,000 characters long",
         R"({"COMMAND":"UPDATE_CONFIGURATION",")" + std::string(1000, 'N') + R"(":1})", "",
         R"(ServerJson: UPDATE_CONFIGURATION refused: unknown member ")" + std::string(39, 'N') +
             "...."},
        {"update with a string for a number",
         R"({"COMMAND":"UPDATE_CONFIGURATION","MIN_DEPTH":0.5,"MIN_AREA":"100"})", "",
         "ServerJson: UPDATE_CONFIGURATION refused: MIN_AREA must be a number."},
        {"update with null for a number", R"({"COMMAND":"UPDATE_CONFIGURATION","FOW_HEIGHT":null})",
         "", "ServerJson: UPDATE_CONFIGURATION refused: FOW_HEIGHT must be a number."},
        {"update with DRAW_SIZE given as 1", R"({"COMMAND":"UPDATE_CONFIGURATION","DRAW_SIZE":1})",
         "", "ServerJson: UPDATE_CONFIGURATION refused: DRAW_SIZE must be true or false."},
        {"update naming no parameter", R"({"COMMAND":"UPDATE_CONFIGURATION"})", "",
         "ServerJson: UPDATE_CONFIGURATION refused: no parameter named."},
        {"update with one value out of range beside one within",
         R"({"COMMAND":"UPDATE_CONFIGURATION","MIN_DEPTH":0.5,"REGION_WIDTH":1920.5})", "",
         "ServerJson: UPDATE_CONFIGURATION refused: REGION_WIDTH is out of its range."},
        {"update with an integer just beyond the int range",
         R"({"COMMAND":"UPDATE_CONFIGURATION","REGION_OFFSET_X":2147483648})", "",
         "ServerJson: UPDATE_CONFIGURATION refused: REGION_OFFSET_X is out of its range."},
        {"update with a number beyond the float range",
         R"({"COMMAND":"UPDATE_CONFIGURATION","MAX_DEPTH":1e39})", "",
         "ServerJson: UPDATE_CONFIGURATION refused: MAX_DEPTH is out of its range."},
    };
    // A known set that every case must leave in place.
    ConfigurationStruct known;
    known.MAX_AREA = 150000;
    ASSERT_TRUE(Configuration::getInstance()->SetAll(known));
    StartServer();

    for (const BadRequest& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t from = out.Text().size();
        if (!c.refusedWith.empty()) {
            ExpectRefused(c.request, c.refusedWith);
            continue;
        }
        EXPECT_EQ(Exchange(c.request), Fixture("status_false.json"));
        const std::vector<std::string> lines = LinesSince(from);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
        const bool converted = std::find(lines.begin(), lines.end(), "Test: 11") != lines.end();
        EXPECT_EQ(converted, c.line == "Test: 11") << "lines of the 13 values";
    }

    const ConfigurationStruct now = Configuration::getInstance()->GetAll();
    EXPECT_EQ(now.VISUAL_PRESET, known.VISUAL_PRESET);
    EXPECT_EQ(now.DIGITAL_GAIN, known.DIGITAL_GAIN);
    EXPECT_EQ(now.MIN_DEPTH, known.MIN_DEPTH);
    EXPECT_EQ(now.MAX_DEPTH, known.MAX_DEPTH);
    EXPECT_EQ(now.MIN_AREA, known.MIN_AREA);
    EXPECT_EQ(now.MAX_AREA, known.MAX_AREA);
    EXPECT_EQ(now.FOW_WIDTH, known.FOW_WIDTH);
    EXPECT_EQ(now.FOW_HEIGHT, known.FOW_HEIGHT);
    EXPECT_EQ(now.REGION_WIDTH, known.REGION_WIDTH);
    EXPECT_EQ(now.REGION_HEIGHT, known.REGION_HEIGHT);
    EXPECT_EQ(now.REGION_OFFSET_X, known.REGION_OFFSET_X);
    EXPECT_EQ(now.REGION_OFFSET_Y, known.REGION_OFFSET_Y);
    EXPECT_EQ(now.DRAW_SIZE, known.DRAW_SIZE);

    // The set the cases were made from is itself accepted.
    EXPECT_EQ(Exchange(SetRequest()), Fixture("status_true.json"));
}

// Requests right at the limits are served: the size limit counts bytes of the file, white space
// included, and the depth limit counts the document itself as the first level.
TEST_F(BadRequests, RequestsRightAtTheLimitsAreServed) {
    std::string ofTheSizeLimit = R"({"COMMAND":"PING"})";
    ofTheSizeLimit.resize(kMaxRequestBytes, ' ');
    StartServer();
    for (const std::string& request : {ofTheSizeLimit, PingNested(servermod::kMaxRequestDepth),
                                       R"({"COMMAND":"PING"}  )" + std::string("\n\t\r ")}) {
        EXPECT_EQ(Exchange(request), Fixture("status_true.json")) << request.substr(0, 100);
    }
}

// A FIFO planted at the request path (by another user of a shared folder) must not stall the
// server: it reads as an empty request and is removed.
TEST_F(BadRequests, FifoAtTheRequestPathDoesNotStallTheServer) {
    ASSERT_EQ(mkfifo(params->RequestJsonFilePath.c_str(), 0666), 0);
    const size_t from = out.Text().size();
    StartServer();
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return out.Text().find("Error occurred: ", from) != std::string::npos; }));
    EXPECT_FALSE(testsupport::FileExists(params->RequestJsonFilePath));
    EXPECT_EQ(Exchange(R"({"COMMAND":"PING"})"), Fixture("status_true.json"));
}

}  // namespace
}  // namespace servertest
