/*
 * Checks how a relay frame is turned into a ServerMessage, mostly through probe_line, which reads
 * a frame and returns either the rendered message or the failure text. The tables pin down which
 * failure wins when a frame has several: broken syntax first, then the kind's members, then text
 * after the frame. They also fix which failures carry a line and column and which do not, and
 * cover both the object and the array form of a message. The last two tests look at the typed
 * variant itself, for exact values and for ownership of the texts.
 */
#include "protocol/server_message.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "protocol/probe_render.hpp"

namespace node::protocol {
namespace {

// Local to this file through the unnamed namespace, so it does not collide with the differently
// shaped Case of the request record tests.
struct Case {
    std::string frame;
    std::string expected;  // the probe line: "ok {...}" or "err <text>"
};

// No type argument is needed here, since the frame itself names the kind. A mismatch does not end
// the loop, and the printed frame identifies the failing row.
void check_all(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(probe::probe_line(c.frame), c.expected) << "frame: " << c.frame;
}

// Failures of the frame text itself carry the line and column where the reader stopped.
TEST(ServerMessageFrame, FrameFailuresNameTheirPosition) {
    check_all({
        {"", "err EOF while parsing a value at line 1 column 0"},
        {"  \n ", "err EOF while parsing a value at line 2 column 1"},
        {"7",
         "err invalid type: integer `7`, expected internally tagged enum ServerMessage at line 1 "
         "column 1"},
        {R"("cancel")",
         R"(err invalid type: string "cancel", expected internally tagged enum ServerMessage at line 1 column 8)"},
        {"null",
         "err invalid type: null, expected internally tagged enum ServerMessage at line 1 column "
         "4"},
        {" true",
         "err invalid type: boolean `true`, expected internally tagged enum ServerMessage at line "
         "1 column 5"},
        {"-1.5",
         "err invalid type: floating point `-1.5`, expected internally tagged enum ServerMessage "
         "at line 1 column 4"},
        {"x", "err expected value at line 1 column 1"},
        {"{}", "err missing field `type` at line 1 column 2"},
        {"[]", "err missing field `type` at line 1 column 2"},
        {R"({"job_id":"a"})", "err missing field `type` at line 1 column 14"},
        {R"({"type":"job","type":"job"})", "err duplicate field `type` at line 1 column 20"},
        // The duplicate is reported right after its key, before its (bad) value is looked at.
        {R"({"type":"job","type":})", "err duplicate field `type` at line 1 column 20"},
        {R"({"type":5})",
         "err invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":null})",
         "err invalid type: null, expected variant identifier at line 1 column 12"},
        // A container where the kind word belongs is refused before it is consumed.
        {R"({"type":{"a":1}})",
         "err invalid type: map, expected variant identifier at line 1 column 8"},
        {R"([["cancel"],"a"])",
         "err invalid type: sequence, expected variant identifier at line 1 column 1"},
        {R"([5,"a"])",
         "err invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {"{\n\"type\":\n  false}",
         "err invalid type: boolean `false`, expected variant identifier at line 3 column 7"},
        // Columns count bytes, not characters; a line ends at its line feed, a carriage return
        // before it is part of the line.
        {R"({"type":"é",5})", "err key must be a string at line 1 column 14"},
        {"{\"type\":\"cancel\",\r\n\"job_id\":x}", "err expected value at line 2 column 10"},
    });
}

// Stage 1 reads the whole frame first: a syntax failure anywhere, even in a member nobody reads,
// wins over every failure of the kind's members.
TEST(ServerMessageFrame, SyntaxFailuresAnywhereComeFirst) {
    check_all({
        {R"({"type":"ping","x":[1,]})", "err trailing comma at line 1 column 23"},
        {R"({"x":tru,"type":"cancel"})", "err expected ident at line 1 column 9"},
        {R"({"type":"cancel","job_id":7,"y":[})", "err expected value at line 1 column 34"},
        {R"({"type":"cancel")", "err EOF while parsing an object at line 1 column 16"},
        {R"(["cancel","a")", "err EOF while parsing a list at line 1 column 13"},
        {R"({"type":"cancel" "job_id":"a"})", "err expected `,` or `}` at line 1 column 18"},
        {R"({"type":"inventory_request","x":"\q"})", "err invalid escape at line 1 column 35"},
        {R"({"type":"inventory_request",5:1})", "err key must be a string at line 1 column 29"},
        {"{\"type\":\"ping\",\"x\":\"a\x01\"}",
         "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column "
         "22"},
        {R"({"type":"ping","x":1e999})", "err number out of range at line 1 column 24"},
        {R"({"type":"cancel","job_id":"abc)", "err EOF while parsing a string at line 1 column 30"},
        {R"({"type":"cancel","job_id" "a"})", "err expected `:` at line 1 column 27"},
        {R"({"type":"ping","x":[1 2]})", "err expected `,` or `]` at line 1 column 23"},
        {R"({"type":"cancel","job_id":01})", "err invalid number at line 1 column 28"},
        {R"({"type":"cancel","job_id":1.})", "err invalid number at line 1 column 29"},
        {"{\"type\":\"ping\",\"x\":\"\xff\"}",
         "err invalid unicode code point at line 1 column 21"},
        {R"({"type":"cancel","job_id":"\ud800\u0041"})",
         "err lone leading surrogate in hex escape at line 1 column 39"},
        {R"({"type":"cancel","job_id":"\ud800x"})",
         "err unexpected end of hex escape at line 1 column 34"},
    });
}

// Trailing text fails last: after the kind's members were mapped successfully.
TEST(ServerMessageFrame, TrailingTextFailsAfterTheMembers) {
    check_all({
        {R"({"type":"inventory_request"} x)", "err trailing characters at line 1 column 30"},
        {R"({"type":"cancel"} x)", "err missing field `job_id`"},
        {R"(["cancel","a"]])", "err trailing characters at line 1 column 15"},
        {"{\"type\":\"cancel\",\n\"job_id\":\"a\"\n} \t\r\n",
         R"(ok {"type":"cancel","job_id":"a"})"},
        {"{\"type\":\"cancel\",\n\"job_id\":\"a\"\n} x",
         "err trailing characters at line 3 column 3"},
    });
}

// Kind words match byte for byte after unescaping; anything else is the catch-all, not a failure.
TEST(ServerMessageKinds, UnknownKindsReadAsOther) {
    check_all({
        {R"({"job_id":"j1","type":"cancel"})", R"(ok {"type":"cancel","job_id":"j1"})"},
        {R"({"type":"can\u0063el","job_id":"j1"})", R"(ok {"type":"cancel","job_id":"j1"})"},
        // Member names are unescaped before they are compared, "type" among them.
        {R"({"ty\u0070e":"cancel","job_\u0069d":"j1"})", R"(ok {"type":"cancel","job_id":"j1"})"},
        {R"({"type":"model_plan_cancel","plan_id":"p","extra":{"deep":[1,2,{}]}})",
         R"(ok {"type":"model_plan_cancel","plan_id":"p"})"},
        {R"({"type":"ping"})", R"(ok {"type":null})"},
        {R"({"type":"Cancel","job_id":"a"})", R"(ok {"type":null})"},
        {R"({"type":" cancel","job_id":"a"})", R"(ok {"type":null})"},
        {R"({"type":"","job_id":5,"job_id":6})", R"(ok {"type":null})"},
        {R"({"type":"inventory_request","job_id":5})", R"(ok {"type":"inventory_request"})"},
        {R"({"job_id":5,"type":"inventory_request","job_id":[]})",
         R"(ok {"type":"inventory_request"})"},
    });
}

// Every kind reads with its members in place and its defaults filled in.
TEST(ServerMessageKinds, EveryKindReads) {
    // Texts are taken as they stand: an empty job_id and " a " with its spaces both read and come
    // back unchanged. The rows that leave out client_id show its default, an empty text, in
    // contrast to lease_id, which is none. The job frame gives lease_id after upload_url, yet the
    // rendering puts it second, since output follows the declaration and not the frame.
    // chat_request has a table of its own further down, because its record is laid out
    // differently.
    check_all({
        {R"({"type":"auth_result","success":true,"agent_id":"a","user_id":"u","error":null})",
         R"(ok {"type":"auth_result","success":true,"agent_id":"a","user_id":"u","error":null})"},
        {R"({"type":"auth_result","success":false,"agent_id":"","user_id":"","error":"no"})",
         R"(ok {"type":"auth_result","success":false,"agent_id":"","user_id":"","error":"no"})"},
        {R"({"type":"job","job_id":"j","owner_user_id":"o","upload_url":"https://u","lease_id":null,)"
         R"("request":{"prompt":"p","width":1,"height":2}})",
         R"(ok {"type":"job","job_id":"j","lease_id":null,"client_id":"","owner_user_id":"o",)"
         R"("upload_url":"https://u","direct_image":false,"request":{"kind":"image","prompt":"p",)"
         R"("negative_prompt":null,"width":1,"height":2,"steps":0,"seed":null,"input_image_url":null,)"
         R"("input_image_data":null,"input_strength":null,"reference_image_urls":null,"model":null,)"
         R"("duration_seconds":null,"fps":null,"num_frames":null,"lyrics":null}})"},
        {R"({"type":"asr_request","asr_id":"a","client_id":"c","owner_user_id":"o","request":{"audio_url":"https://a"}})",
         R"(ok {"type":"asr_request","asr_id":"a","client_id":"c","owner_user_id":"o",)"
         R"("request":{"audio_url":"https://a","language":null,"task":"transcribe","max_tokens":0}})"},
        {R"({"type":"embed_request","embed_id":"e","owner_user_id":"o","request":{"texts":["x","y"],"model":"m","max_tokens":9}})",
         R"(ok {"type":"embed_request","embed_id":"e","client_id":"","owner_user_id":"o",)"
         R"("request":{"texts":["x","y"],"model":"m","max_tokens":9}})"},
        {R"({"type":"tool_request","tool_id":"t","owner_user_id":"o","upload_url_base":"https://b/","request":{"plugin":"p","command":"c"}})",
         R"(ok {"type":"tool_request","tool_id":"t","client_id":"","owner_user_id":"o","upload_url_base":"https://b/",)"
         R"("request":{"plugin":"p","command":"c","inputs":null,"options":null,"assets":[]}})"},
        {R"({"type":"graph_request","job_id":"g","owner_user_id":"o","bundle_files":[],"upload_url_base":"https://b/"})",
         R"(ok {"type":"graph_request","job_id":"g","client_id":"","owner_user_id":"o","bundle_files":[],"upload_url_base":"https://b/"})"},
        {R"({"type":"cancel","job_id":""})", R"(ok {"type":"cancel","job_id":""})"},
        {R"({"type":"asr_cancel","asr_id":" a "})", R"(ok {"type":"asr_cancel","asr_id":" a "})"},
        {R"({"type":"asr_stream_start","session_id":"s","protocol":1,"sample_rate":16000,"input_format":"f"})",
         R"(ok {"type":"asr_stream_start","session_id":"s","protocol":1,"sample_rate":16000,"input_format":"f","language":null})"},
        {R"({"type":"asr_stream_stop","session_id":"s"})",
         R"(ok {"type":"asr_stream_stop","session_id":"s"})"},
        {R"({"type":"asr_stream_cancel","session_id":"s"})",
         R"(ok {"type":"asr_stream_cancel","session_id":"s"})"},
        {R"({"type":"embed_cancel","embed_id":"e"})",
         R"(ok {"type":"embed_cancel","embed_id":"e"})"},
        {R"({"type":"tool_cancel","tool_id":"t"})", R"(ok {"type":"tool_cancel","tool_id":"t"})"},
        {R"({"type":"graph_cancel","job_id":"g"})", R"(ok {"type":"graph_cancel","job_id":"g"})"},
        {R"({"type":"model_plan_request","plan_id":"p","attempt":0,"model_ids":[]})",
         R"(ok {"type":"model_plan_request","plan_id":"p","attempt":0,"model_ids":[],"accept_model_licenses":false})"},
        {R"({"type":"model_plan_cancel","plan_id":"p"})",
         R"(ok {"type":"model_plan_cancel","plan_id":"p"})"},
        {R"({"type":"inventory_request"})", R"(ok {"type":"inventory_request"})"},
    });
}

// A kind's members are mapped without positions: required, duplicate, type and range failures.
TEST(ServerMessageMembers, MemberFailuresCarryNoPosition) {
    // `{"type":"job","job_id":"j"}` lacks three required members, and owner_user_id is named as
    // the first declared. In the auth_result row user_id fails although success is declared
    // earlier and is wrong as well, because user_id comes first in the frame. The row with a null
    // direct_image works the same way: the empty request array after it would fail too but is not
    // reached. Failures inside nested records and lists surface with their own text and no path,
    // so a bundle file without size_bytes reads just like a missing member of the message.
    check_all({
        {R"({"type":"cancel"})", "err missing field `job_id`"},
        {R"({"type":"cancel","job_id":"a","job_id":"b"})", "err duplicate field `job_id`"},
        // The repeat fails before its value is read.
        {R"({"type":"cancel","job_id":"a","job_id":7})", "err duplicate field `job_id`"},
        {R"({"type":"cancel","job_id":7})", "err invalid type: integer `7`, expected a string"},
        // Members met before the kind word are set aside twice when repeated, and fail the same.
        {R"({"job_id":"a","job_id":"b","type":"cancel"})", "err duplicate field `job_id`"},
        {R"({"type":"job","job_id":"j"})", "err missing field `owner_user_id`"},
        {R"({"type":"job","job_id":"j","owner_user_id":"o","upload_url":"u","request":{"prompt":"p","width":1,"height":1},"client_id":null})",
         "err invalid type: null, expected a string"},
        {R"({"type":"job","job_id":"j","owner_user_id":"o","upload_url":"u","request":"x"})",
         R"(err invalid type: string "x", expected struct JobRequest)"},
        {R"({"type":"job","job_id":"j","owner_user_id":"o","upload_url":"u","direct_image":null,"request":[]})",
         "err invalid type: null, expected a boolean"},
        // Members are mapped in frame order; absent required ones are checked afterwards, in
        // declaration order.
        {R"({"type":"auth_result","user_id":5,"success":"x"})",
         "err invalid type: integer `5`, expected a string"},
        {R"({"type":"auth_result","user_id":"u"})", "err missing field `success`"},
        {R"({"type":"auth_result","success":1,"agent_id":"a","user_id":"u"})",
         "err invalid type: integer `1`, expected a boolean"},
        {R"({"type":"graph_request","job_id":"g","owner_user_id":"o","bundle_files":"x","upload_url_base":"b"})",
         R"(err invalid type: string "x", expected a sequence)"},
        {R"({"type":"graph_request","job_id":"g","owner_user_id":"o","bundle_files":[{"path":"p","url":"u","sha256":"s"}],"upload_url_base":"b"})",
         "err missing field `size_bytes`"},
        {R"({"type":"model_plan_request","plan_id":"p","attempt":1,"model_ids":["a",1]})",
         "err invalid type: integer `1`, expected a string"},
        {R"({"type":"asr_stream_start","session_id":"s","protocol":1,"sample_rate":-16000,"input_format":"f"})",
         "err invalid value: integer `-16000`, expected u32"},
    });
}

// The u32 range of a member: whole numbers written with a fraction are refused too.
TEST(ServerMessageMembers, UnsignedRange) {
    // Ends right after the colon of "attempt", so each row appends only the number and the closing
    // brace.
    const std::string head =
        R"({"type":"model_plan_request","plan_id":"p","model_ids":["m"],"attempt":)";
    // 4294967295 is the largest u32 and reads; one more is still an integer and fails by value.
    // The last two rows fail by type instead, because the parser holds them as floating point: -0
    // to keep its sign, and 18446744073709551616 because it is one above the largest u64. Anyone
    // who changes how numbers are parsed will see these texts change.
    check_all({
        {head + "4294967295}",
         R"(ok {"type":"model_plan_request","plan_id":"p","attempt":4294967295,"model_ids":["m"],"accept_model_licenses":false})"},
        {head + "4294967296}", "err invalid value: integer `4294967296`, expected u32"},
        {head + "-1}", "err invalid value: integer `-1`, expected u32"},
        {head + "1.0}", "err invalid type: floating point `1.0`, expected u32"},
        {head + "-0}", "err invalid type: floating point `-0.0`, expected u32"},
        {head + "18446744073709551616}",
         "err invalid type: floating point `1.8446744073709552e+19`, expected u32"},
    });
}

// Null is none only for optional members.
TEST(ServerMessageMembers, NullIsNoneOnlyForOptionalMembers) {
    // Both lease_id and error take null as none, while session_id is required and refuses it. The
    // first row also shows that the two forms mix: the message is an object and its request an
    // array of five elements, the last of them height.
    check_all({
        {R"({"type":"job","job_id":"j","lease_id":null,"owner_user_id":"o","upload_url":"u","request":["image","p",null,1,1]})",
         R"(ok {"type":"job","job_id":"j","lease_id":null,"client_id":"","owner_user_id":"o","upload_url":"u",)"
         R"("direct_image":false,"request":{"kind":"image","prompt":"p","negative_prompt":null,"width":1,"height":1,)"
         R"("steps":0,"seed":null,"input_image_url":null,"input_image_data":null,"input_strength":null,)"
         R"("reference_image_urls":null,"model":null,"duration_seconds":null,"fps":null,"num_frames":null,"lyrics":null}})"},
        {R"({"type":"auth_result","success":true,"agent_id":"a","user_id":"u","error":null})",
         R"(ok {"type":"auth_result","success":true,"agent_id":"a","user_id":"u","error":null})"},
        {R"({"type":"asr_stream_start","session_id":null,"protocol":1,"sample_rate":1,"input_format":"f"})",
         "err invalid type: null, expected a string"},
    });
}

// The array form: members by position, only trailing defaults and optionals may be left out.
TEST(ServerMessageArrayForm, MembersByPosition) {
    // The kind word is element zero of the frame but is not counted, so `["cancel"]` has length 0.
    // For `["job","j1"]` the reported 3 is the position of owner_user_id, counted from zero:
    // lease_id at 1 and client_id at 2 may be absent, owner_user_id may not. Nested records may
    // use the array form as well, as the bundle file `["p","u","s",1]` does inside its list. In
    // the last row both the integer and the surplus element are wrong, and the integer is
    // reported.
    check_all({
        {R"(["cancel","j1"])", R"(ok {"type":"cancel","job_id":"j1"})"},
        {R"(["cancel"])",
         "err invalid length 0, expected struct variant ServerMessage::Cancel with 1 element"},
        {R"(["cancel","a","b"])", "err invalid length 2, expected 1 element in sequence"},
        {R"(["job","j1"])",
         "err invalid length 3, expected struct variant ServerMessage::Job with 7 elements"},
        {R"(["model_plan_request","p",1,["m"]])",
         R"(ok {"type":"model_plan_request","plan_id":"p","attempt":1,"model_ids":["m"],"accept_model_licenses":false})"},
        {R"(["model_plan_request","p",1,["m"],true,"x"])",
         "err invalid length 5, expected 4 elements in sequence"},
        {R"(["auth_result",true,"a","u"])",
         R"(ok {"type":"auth_result","success":true,"agent_id":"a","user_id":"u","error":null})"},
        {R"(["job","j",null,"c","o","u",true,["video","p",null,1,1]])",
         R"(ok {"type":"job","job_id":"j","lease_id":null,"client_id":"c","owner_user_id":"o","upload_url":"u",)"
         R"("direct_image":true,"request":{"kind":"video","prompt":"p","negative_prompt":null,"width":1,"height":1,)"
         R"("steps":0,"seed":null,"input_image_url":null,"input_image_data":null,"input_strength":null,)"
         R"("reference_image_urls":null,"model":null,"duration_seconds":null,"fps":null,"num_frames":null,"lyrics":null}})"},
        // A default member in the middle must be given a real value: null is a type error.
        {R"(["job","j",null,null,"o","u"])", "err invalid type: null, expected a string"},
        {R"(["asr_stream_start","s",1,16000,"f"])",
         R"(ok {"type":"asr_stream_start","session_id":"s","protocol":1,"sample_rate":16000,"input_format":"f","language":null})"},
        {R"(["graph_request","g","c","o",[["p","u","s",1]],"b"])",
         R"(ok {"type":"graph_request","job_id":"g","client_id":"c","owner_user_id":"o",)"
         R"("bundle_files":[{"path":"p","url":"u","sha256":"s","size_bytes":1}],"upload_url_base":"b"})"},
        // Members are mapped before the length is judged.
        {R"(["cancel",5,"b"])", "err invalid type: integer `5`, expected a string"},
    });
}

// Each variant names itself and its member count when its array ends at a required member.
TEST(ServerMessageArrayForm, ShortArrayTexts) {
    // The number is the position of the first required member without an element, which can exceed
    // the count given. The longer job row supplies five elements, but direct_image at 5 has a
    // default, so the text names 6, the request. `["asr_request","a"]` likewise skips client_id at
    // 1 and reports 2. The expected count covers all members, optional ones included, so adding a
    // member to a kind changes its text here. The noun is singular for kinds with one member.
    check_all({
        {R"(["auth_result",true,"a"])",
         "err invalid length 2, expected struct variant ServerMessage::AuthResult with 4 elements"},
        {R"(["job"])",
         "err invalid length 0, expected struct variant ServerMessage::Job with 7 elements"},
        {R"(["job","j",null,"","o","u"])",
         "err invalid length 6, expected struct variant ServerMessage::Job with 7 elements"},
        {R"(["asr_request","a"])",
         "err invalid length 2, expected struct variant ServerMessage::AsrRequest with 4 elements"},
        {R"(["embed_request","e","c","o"])",
         "err invalid length 3, expected struct variant ServerMessage::EmbedRequest with 4 "
         "elements"},
        {R"(["tool_request","t","c","o","b"])",
         "err invalid length 4, expected struct variant ServerMessage::ToolRequest with 5 "
         "elements"},
        {R"(["graph_request","g"])",
         "err invalid length 2, expected struct variant ServerMessage::GraphRequest with 5 "
         "elements"},
        {R"(["asr_cancel"])",
         "err invalid length 0, expected struct variant ServerMessage::AsrCancel with 1 element"},
        {R"(["asr_stream_start","s",1,2])",
         "err invalid length 3, expected struct variant ServerMessage::AsrStreamStart with 5 "
         "elements"},
        {R"(["asr_stream_stop"])",
         "err invalid length 0, expected struct variant ServerMessage::AsrStreamStop with 1 "
         "element"},
        {R"(["asr_stream_cancel"])",
         "err invalid length 0, expected struct variant ServerMessage::AsrStreamCancel with 1 "
         "element"},
        {R"(["embed_cancel"])",
         "err invalid length 0, expected struct variant ServerMessage::EmbedCancel with 1 element"},
        {R"(["tool_cancel"])",
         "err invalid length 0, expected struct variant ServerMessage::ToolCancel with 1 element"},
        {R"(["graph_cancel"])",
         "err invalid length 0, expected struct variant ServerMessage::GraphCancel with 1 element"},
        {R"(["model_plan_request","p",1])",
         "err invalid length 2, expected struct variant ServerMessage::ModelPlanRequest with 4 "
         "elements"},
        {R"(["model_plan_cancel"])",
         "err invalid length 0, expected struct variant ServerMessage::ModelPlanCancel with 1 "
         "element"},
    });
}

// Member-less kinds take no elements; the chat request has no array form at all.
TEST(ServerMessageArrayForm, MemberlessKindsAndChat) {
    // An unknown kind ignores any members in the object form but refuses elements in the array
    // form: `["ping"]` reads, and two further elements fail with length 2. For chat_request the
    // array form is refused as such, so the text is the same with and without elements and
    // mentions no length.
    check_all({
        {R"(["inventory_request"])", R"(ok {"type":"inventory_request"})"},
        {R"(["ping"])", R"(ok {"type":null})"},
        {R"(["inventory_request",1])", "err invalid length 1, expected 0 elements in sequence"},
        {R"(["ping",{"a":1},[2]])", "err invalid length 2, expected 0 elements in sequence"},
        {R"(["chat_request","c"])",
         "err invalid type: sequence, expected struct variant ServerMessage::ChatRequest"},
        {R"(["chat_request"])",
         "err invalid type: sequence, expected struct variant ServerMessage::ChatRequest"},
    });
}

// The chat record's members stand beside chat_id and client_id; the message's own two are
// mapped first, then the record is read from every other member.
TEST(ServerMessageChat, FlattenedRecord) {
    // Two passes explain the order: with `"messages":5,"chat_id":7` the first pass fails on
    // chat_id although messages stands before it, and only a frame whose chat_id reads gets as far
    // as the complaint about messages. Unknown members such as "extra" are dropped, and a "type"
    // inside a chat message is just another unknown name, not a kind word. The temperature 0.7 is
    // held in 32 bits and must render as 0.7; widened to a double first, it would print as
    // 0.699999988 and more digits.
    check_all({
        {R"({"type":"chat_request","chat_id":"c"})", "err missing field `messages`"},
        {R"({"type":"chat_request","messages":[]})", "err missing field `chat_id`"},
        {R"({"type":"chat_request","chat_id":"c","messages":[{"role":"user","content":"hi"}]})",
         R"(ok {"type":"chat_request","chat_id":"c","client_id":"","messages":[{"role":"user","content":"hi","image_url":null}],)"
         R"("max_tokens":null,"temperature":null,"requires_json":null,"use_lora":null,"model":null})"},
        {R"({"messages":[["system","s","https://i"]],"extra":[1],"use_lora":true,"type":"chat_request","client_id":"k",)"
         R"("chat_id":"c","max_tokens":7,"temperature":0.7,"requires_json":false,"model":"m"})",
         R"(ok {"type":"chat_request","chat_id":"c","client_id":"k","messages":[{"role":"system","content":"s","image_url":"https://i"}],)"
         R"("max_tokens":7,"temperature":0.7,"requires_json":false,"use_lora":true,"model":"m"})"},
        {R"({"type":"chat_request","chat_id":"c","messages":[],"messages":[]})",
         "err duplicate field `messages`"},
        {R"({"type":"chat_request","chat_id":"c","chat_id":"d","messages":[]})",
         "err duplicate field `chat_id`"},
        // The message's own members fail before the record is looked at, wherever they stand.
        {R"({"type":"chat_request","messages":5,"chat_id":7})",
         "err invalid type: integer `7`, expected a string"},
        {R"({"type":"chat_request","messages":5})", "err missing field `chat_id`"},
        {R"({"type":"chat_request","chat_id":"c","messages":5})",
         "err invalid type: integer `5`, expected a sequence"},
        {R"({"type":"chat_request","chat_id":"c","messages":[{"role":"user"}]})",
         "err missing field `content`"},
        {R"({"type":"chat_request","chat_id":"c","messages":[],"temperature":"hot"})",
         R"(err invalid type: string "hot", expected f32)"},
        {R"({"type":"chat_request","chat_id":"c","messages":[{"role":"u","content":"c","type":"x"}]})",
         R"(ok {"type":"chat_request","chat_id":"c","client_id":"","messages":[{"role":"u","content":"c","image_url":null}],)"
         R"("max_tokens":null,"temperature":null,"requires_json":null,"use_lora":null,"model":null})"},
    });
}

// 127 levels of nesting read, the frame's own object or array counted; the 128th fails where it
// opens.
TEST(ServerMessageFrame, NestingLimit) {
    // Builds a frame with the given number of containers inside the frame's own object. The head
    // is taken by value because it is extended in place. With two levels of "[" the result is
    // `{"type":"ping","x":[[]]}`.
    auto nested = [](std::string head, int levels, const std::string& open,
                     const std::string& close) {
        for (int i = 0; i < levels; ++i)
            head += open;
        // An empty list is valid as the innermost value, but the object opener ends in a colon and
        // needs a value after it, so a 0 is placed there.
        if (open != "[")
            head += "0";
        for (int i = 0; i < levels; ++i)
            head += close;
        // The last brace closes the frame's own object, which the head opened.
        return head + "}";
    };
    const std::string head = R"({"type":"ping","x":)";  // 19 bytes, level 1
    // 126 lists plus the frame's object make 127 levels, the deepest that reads. One more fails at
    // its own bracket, byte 19 + 127 = 146.
    EXPECT_EQ(probe::probe_line(nested(head, 126, "[", "]")), R"(ok {"type":null})");
    EXPECT_EQ(probe::probe_line(nested(head, 127, "[", "]")),
              "err recursion limit exceeded at line 1 column 146");
    EXPECT_EQ(probe::probe_line(nested(head, 126, R"({"a":)", "}")), R"(ok {"type":null})");
    // Each opener `{"a":` is five bytes long and fails at its first. The 126 openers before the
    // failing one take 630 bytes, so the column is 19 + 630 + 1 = 650.
    EXPECT_EQ(probe::probe_line(nested(head, 127, R"({"a":)", "}")),
              "err recursion limit exceeded at line 1 column " + std::to_string(19 + 126 * 5 + 1));

    // A member met before the kind word is set aside whole rather than skipped: the same limit.
    auto before_type = [](int levels) {
        // The casts turn the signed level count into the size type that the repeating string
        // constructor takes.
        return R"({"x":)" + std::string(static_cast<std::size_t>(levels), '[') +
               std::string(static_cast<std::size_t>(levels), ']') + R"(,"type":"ping"})";
    };
    EXPECT_EQ(probe::probe_line(before_type(126)), R"(ok {"type":null})");
    // The head `{"x":` is five bytes, so the 127th bracket stands at byte 5 + 127 = 132.
    EXPECT_EQ(probe::probe_line(before_type(127)),
              "err recursion limit exceeded at line 1 column 132");

    // The array form counts the frame's own bracket as a level in the same way as the object form
    // counts its brace.
    std::string array_form = R"(["ping",)";  // 8 bytes, level 1
    for (int i = 0; i < 127; ++i)
        array_form += "[";
    // The lists are never closed, yet the failure is the limit and not an unexpected end: reading
    // stops at the 127th added bracket, byte 8 + 127 = 135.
    EXPECT_EQ(probe::probe_line(array_form), "err recursion limit exceeded at line 1 column 135");
}

// A message keeps what the frame held: a typed read gives the values, not just their rendering.
TEST(ServerMessageKinds, ValuesReachTheVariant) {
    // The size is the largest u64, which a detour through a double could not keep.
    auto m = read_server_message(
        R"({"type":"graph_request","job_id":"g","owner_user_id":"o","upload_url_base":"b",)"
        R"("bundle_files":[{"path":"a/b","url":"u","sha256":"s","size_bytes":18446744073709551615}]})");
    // ASSERT leaves the test on failure, so the dereference below is reached only with a message
    // present.
    ASSERT_TRUE(m.ok()) << m.error().message();
    // std::get throws if the variant holds another kind, which makes this line a check of the kind
    // too.
    const auto& g = std::get<server::GraphRequest>(*m);
    // Must be a fatal check, because indexing an empty vector below would be undefined behaviour.
    ASSERT_EQ(g.bundle_files.size(), 1u);
    EXPECT_EQ(g.bundle_files[0].size_bytes, 18446744073709551615ull);
    EXPECT_EQ(g.bundle_files[0].path, "a/b");
}

// The message owns its texts: nothing in it refers to the frame once reading is done.
TEST(ServerMessageKinds, MessageOutlivesItsFrame) {
    // Held on the heap so that the frame can be destroyed while the message is still in scope.
    auto frame = std::make_unique<std::string>(
        R"({"type":"tool_request","tool_id":"t1","owner_user_id":"o","upload_url_base":"b",)"
        R"("request":{"plugin":"p","command":"c","inputs":{"k":"v"},"assets":[{"url":"https://u"}]}})");
    auto m = read_server_message(*frame);
    // Overwriting comes before freeing, while the memory is still valid to write. A message that
    // merely pointed into the frame would then see x characters instead of its own texts, for
    // example "xx" for the tool_id.
    std::fill(frame->begin(), frame->end(), 'x');
    frame.reset();
    // From here on the frame no longer exists, so everything compared below has to come from
    // storage of the message itself.
    ASSERT_TRUE(m.ok()) << m.error().message();
    const auto& t = std::get<server::ToolRequest>(*m);
    EXPECT_EQ(t.tool_id, "t1");
    // The check reaches into the generic value and, below, into a record within a list, since
    // nested texts must be owned just as the top-level ones are.
    EXPECT_EQ(t.request.inputs, json::Value(json::Object{{"k", "v"}}));
    ASSERT_EQ(t.request.assets.size(), 1u);
    EXPECT_EQ(t.request.assets[0].url, "https://u");
}

}  // namespace
}  // namespace node::protocol
