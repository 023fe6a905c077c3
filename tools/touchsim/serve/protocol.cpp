// protocol.cpp - the table of a page's messages and the checks made of them.
#include "protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host.h"
#include "settings/driver_settings.h"
#include "text/line_text.h"

namespace touchsim::serve {
namespace {

// Checks a page's message in two stages: a walk over the fields its table entry lists, then rules
// that tie fields together. CheckPageMessage finds the entry by "type" and CheckFields copies what
// passes into a new object, recursing through CheckValue for lists and nested objects. The first
// failure writes a reason that names the field and ends the check. CheckAcross must come second,
// because it reads required fields without testing that they are there. RateBound stands apart: a
// bucket that its caller asks before acting on a message.
enum class Kind { Number, Integer, Boolean, Text, Choice, Object, List, Setting };

// One row of a schema. What `min` and `max` bound depends on `kind`; for Boolean, Choice, Object
// and Setting they are not read at all. A Field can hold further Fields, which is how "module"
// describes its "panel" and "pointer" its events.
struct Field {
    const char* name;
    Kind kind;
    bool required;
    double min = 0, max = 0;                // Number, Integer: the range; Text: length; List: items
    std::vector<std::string> choices = {};  // Choice
    std::vector<Field> fields = {};         // Object, and List of objects
};

// `maxBytes` is compared with the size of the raw text as it arrived, blanks included, not with
// the size of the parsed message.
struct MessageSchema {
    const char* type;
    size_t maxBytes;
    std::vector<Field> fields;
};

constexpr double kMaxPageTime = 1e10;  // ms: about 115 days of a page left open
constexpr double kMaxPosition = 32767, kMinPosition = -32768;
// The largest unsigned 32-bit value, 2^32 - 1. A double holds it exactly, so the range check has
// no rounding at this edge.
constexpr double kMaxDword = 4294967295.0;
constexpr size_t kMaxNameBytes = 64;
constexpr size_t kMaxFiles = 16;
constexpr size_t kMaxFileNameBytes = 255;
constexpr double kMaxSpeed = 64;

Field Time() {
    return {"t", Kind::Number, true, 0, kMaxPageTime};
}
Field Position(const char* name) {
    return {name, Kind::Number, true, kMinPosition, kMaxPosition};
}
Field Fraction(const char* name) {
    return {name, Kind::Number, true, 0, 1};
}
Field Flag(const char* name) {
    return {name, Kind::Boolean, true};
}

}  // namespace

// Walks the enum from 0 up to Count, so it needs the services to be numbered without gaps. A
// service added before Count then becomes both a valid "service" choice in the table and a name in
// the welcome message.
std::vector<std::string> FaultServiceNames() {
    std::vector<std::string> names;
    for (int i = 0; i < static_cast<int>(host::Service::Count); ++i)
        names.push_back(host::ServiceName(static_cast<host::Service>(i)));
    return names;
}

namespace {

// The table is built on the first call and lives until the program ends, so references and
// iterators into it stay valid. A message type added here is also listed by PageMessageTypes and
// by the error for an unknown type.
const std::vector<MessageSchema>& Table() {
    static const std::vector<MessageSchema> kTable = {
        {"hello", kMaxMessageBytes, {Time(), {"version", Kind::Integer, true, 0, 1000000}}},
        {"pointer",
         kMaxMessageBytes,
         {Time(),
          {"events",
           Kind::List,
           true,
           1,
           double(kMaxPointerEvents),
           {},
           {Time(), Position("x"), Position("y"), Fraction("pressure"), Flag("down")}}}},
        {"calibrate", kMaxMessageBytes, {Time()}},
        {"calibrate-cancel", kMaxMessageBytes, {Time()}},
        {"setting",
         kMaxMessageBytes,
         {Time(), {"name", Kind::Text, true, 1, kMaxNameBytes}, {"value", Kind::Setting, true}}},
        {"panel-shift",
         kMaxMessageBytes,
         {Time(),
          {"dx", Kind::Integer, true, kMinPosition, kMaxPosition},
          {"dy", Kind::Integer, true, kMinPosition, kMaxPosition}}},
        {"module",
         kMaxMessageBytes,
         {Time(),
          {"processor", Kind::Choice, true, 0, 0, {"pxa270", "pxa320", "pxa300", "pxa310"}},
          {"codec", Kind::Choice, true, 0, 0, {"ucb1400", "wm9712", "wm9713", "unknown"}},
          {"width", Kind::Integer, true, 1, 16384},
          {"height", Kind::Integer, true, 1, 16384},
          {"panel",
           Kind::Object,
           true,
           0,
           0,
           {},
           {Flag("swap"),
            Flag("mirror_x"),
            Flag("mirror_y"),
            Fraction("offset_x"),
            Fraction("offset_y"),
            Fraction("scale_x"),
            Fraction("scale_y"),
            Fraction("noise"),
            Fraction("outliers"),
            {"settling", Kind::Integer, true, 0, 99}}}}},
        {"system",
         kMaxMessageBytes,
         {Time(),
          {"action",
           Kind::Choice,
           true,
           0,
           0,
           {"display-off", "display-on", "suspend", "resume", "audio-join", "audio-leave",
            "audio-traffic", "fault", "fault-clear", "enable", "re-enable", "reload"}},
          {"count", Kind::Integer, false, 0, 1000000},
          {"service", Kind::Choice, false, 0, 0, FaultServiceNames()},
          {"every", Kind::Boolean, false}}},
        {"save", kMaxMessageBytes, {Time()}},
        {"open",
         kMaxOpenBytes,
         {Time(),
          {"files",
           Kind::List,
           true,
           1,
           double(kMaxFiles),
           {},
           {{"name", Kind::Text, true, 1, kMaxFileNameBytes},
            {"text", Kind::Text, true, 0, double(kMaxOpenBytes)}}},
          {"play", Kind::Text, true, 1, kMaxFileNameBytes},
          {"speed", Kind::Number, true, 0, kMaxSpeed}}},
        {"restart", kMaxMessageBytes, {Time()}},
    };
    return kTable;
}

// %.15g prints whole limits as people write them: 32767 gives "32767" where std::to_string would
// give "32767.000000", and 4294967295 keeps all its digits. The longest result, with sign, point
// and exponent, fits well within 32 bytes.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Names a value's kind for an error. The last line needs no test: a value parsed from JSON text
// that is none of the kinds above is an object.
std::string TypeOf(const JsonRecord& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "a boolean";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a string";
    if (value.is_array()) return "a list";
    return "an object";
}

// Where a field sits, for messages: "events[3].x".
std::string Path(const std::string& parent, const std::string& name) {
    // At the top level the parent is empty, so the path is "t" and not ".t".
    return parent.empty() ? name : parent + "." + name;
}

// Declared ahead because the checks are mutually recursive: CheckFields calls CheckValue, which
// calls CheckFields again for an object or, through CheckList, for each item of a list.
bool CheckFields(const std::vector<Field>& fields, const JsonRecord& object,
                 const std::string& where, JsonRecord* out, std::string* reason);

bool CheckRange(double value, double min, double max, const std::string& where,
                std::string* reason) {
    // Both ends belong to the range, so a pressure of exactly 0 or 1 passes. Asking for "inside"
    // rather than "outside" also means that a NaN, which compares false with everything, would be
    // refused.
    if (value >= min && value <= max) return true;
    *reason = where + ": " + Number(value) + " is out of range (" + Number(min) + " to " +
              Number(max) + ")";
    return false;
}

// Returns false in every case, so a caller can write the reason and fail in one return statement.
bool WrongType(const JsonRecord& value, const char* expected, const std::string& where,
               std::string* reason) {
    *reason = where + ": " + TypeOf(value) + " where " + expected + " is expected";
    return false;
}

bool CheckText(const JsonRecord& value, double min, double max, const std::string& where,
               std::string* reason) {
    if (!value.is_string()) return WrongType(value, "a string", where, reason);
    // The length is in bytes of UTF-8, not in characters: a name with one accented letter can
    // count two for it. The reference avoids copying a text that may be megabytes long.
    const size_t size = value.get_ref<const std::string&>().size();
    if (size >= min && size <= max) return true;
    *reason = where + ": a string of " + std::to_string(size) + " bytes (" + Number(min) + " to " +
              Number(max) + " allowed)";
    return false;
}

// The value goes on as a double even when the page wrote a whole number, so whoever reads a Number
// field finds one type whatever the page's spelling was.
bool CheckNumber(const Field& f, const JsonRecord& value, const std::string& where, JsonRecord* out,
                 std::string* reason) {
    if (!value.is_number()) return WrongType(value, "a number", where, reason);
    if (!CheckRange(value.get<double>(), f.min, f.max, where, reason)) return false;
    *out = value.get<double>();
    return true;
}

bool CheckInteger(const Field& f, const JsonRecord& value, const std::string& where,
                  JsonRecord* out, std::string* reason) {
    if (!value.is_number()) return WrongType(value, "a whole number", where, reason);
    const double number = value.get<double>();
    // The test is on the value, not on how it was written: 3, 3.0 and 3e0 all pass and are stored
    // as the integer 3, while 3.5 is refused.
    if (number != std::floor(number)) {
        *reason = where + ": " + Number(number) + " is not a whole number";
        return false;
    }
    // The range has to be checked before the conversion below, because converting a double that
    // does not fit an int64_t is undefined.
    if (!CheckRange(number, f.min, f.max, where, reason)) return false;
    *out = static_cast<int64_t>(number);
    return true;
}

bool CheckChoice(const Field& f, const JsonRecord& value, const std::string& where, JsonRecord* out,
                 std::string* reason) {
    if (!value.is_string()) return WrongType(value, "a string", where, reason);
    const std::string& text = value.get_ref<const std::string&>();
    // The match is exact and case-sensitive. On a miss, the reason lists the choices in the order
    // the table gives them.
    if (std::find(f.choices.begin(), f.choices.end(), text) != f.choices.end()) {
        *out = text;
        return true;
    }
    std::string choices;
    for (const std::string& c : f.choices) choices += (choices.empty() ? "" : ", ") + c;
    *reason = where + ": " + Quote(text) + " is not one of " + choices;
    return false;
}

bool CheckList(const Field& f, const JsonRecord& value, const std::string& where, JsonRecord* out,
               std::string* reason) {
    if (!value.is_array()) return WrongType(value, "a list", where, reason);
    // The count is checked before any item, so an overlong list is refused without looking inside
    // it. The double limits compare exactly with sizes of this magnitude.
    if (value.size() < f.min || value.size() > f.max) {
        *reason = where + ": a list of " + std::to_string(value.size()) + " (" + Number(f.min) +
                  " to " + Number(f.max) + " allowed)";
        return false;
    }
    *out = JsonRecord::array();
    for (size_t i = 0; i < value.size(); ++i) {
        // The index becomes part of the path, and CheckFields adds the field to it: item 3 of
        // "events" with a bad x is reported as "events[3].x".
        const std::string item = where + "[" + std::to_string(i) + "]";
        if (!value[i].is_object()) return WrongType(value[i], "an object", item, reason);
        JsonRecord checked;
        // One bad item refuses the whole list. `out` may then hold the items before it, which does
        // no harm because the callers drop their result on failure.
        if (!CheckFields(f.fields, value[i], item, &checked, reason)) return false;
        out->push_back(std::move(checked));
    }
    return true;
}

// A setting's value: a string (a touch button's), or a dword.
bool CheckSettingValue(const Field& f, const JsonRecord& value, const std::string& where,
                       JsonRecord* out, std::string* reason) {
    // Whatever is not a string is checked as a whole number, so null or true gets the "a whole
    // number is expected" message. The temporary Field supplies the dword range, which the table's
    // Setting entry does not carry. Whether this name takes a number or a string is decided later,
    // in CheckSetting.
    if (!value.is_string())
        return CheckInteger({f.name, Kind::Integer, true, 0, kMaxDword}, value, where, out, reason);
    if (!CheckText(value, 1, kMaxNameBytes, where, reason)) return false;
    *out = value;
    return true;
}

// Sends a value to the check for its kind; on success `out` holds the value in the form it is
// passed on in. A new Kind needs a case here, or its fields are refused by the last line without a
// reason.
bool CheckValue(const Field& f, const JsonRecord& value, const std::string& where, JsonRecord* out,
                std::string* reason) {
    switch (f.kind) {
        case Kind::Number:
            return CheckNumber(f, value, where, out, reason);
        case Kind::Integer:
            return CheckInteger(f, value, where, out, reason);
        case Kind::Boolean:
            if (!value.is_boolean()) return WrongType(value, "true or false", where, reason);
            *out = value.get<bool>();
            return true;
        case Kind::Text:
            if (!CheckText(value, f.min, f.max, where, reason)) return false;
            *out = value;
            return true;
        case Kind::Choice:
            return CheckChoice(f, value, where, out, reason);
        case Kind::Object:
            if (!value.is_object()) return WrongType(value, "an object", where, reason);
            return CheckFields(f.fields, value, where, out, reason);
        case Kind::List:
            return CheckList(f, value, where, out, reason);
        case Kind::Setting:
            return CheckSettingValue(f, value, where, out, reason);
    }
    return false;
}

bool CheckFields(const std::vector<Field>& fields, const JsonRecord& object,
                 const std::string& where, JsonRecord* out, std::string* reason) {
    *out = JsonRecord::object();
    for (auto item = object.begin(); item != object.end(); ++item) {
        // "type" belongs to no schema, so it is let through by name, but only at the top level,
        // where the path is empty. A "type" inside an event or the panel is an unknown field like
        // any other.
        const bool known = (where.empty() && item.key() == "type") ||
                           std::any_of(fields.begin(), fields.end(),
                                       [&](const Field& f) { return item.key() == f.name; });
        if (known) continue;
        *reason = Path(where, item.key()) + ": no such field";
        return false;
    }
    // Going through the schema rather than the message finds missing fields and fixes which error
    // comes first. An optional field that is absent stays absent in `out`, so later checks can ask
    // contains() to learn whether the page sent it.
    for (const Field& f : fields) {
        const auto found = object.find(f.name);
        if (found == object.end()) {
            if (!f.required) continue;
            *reason = Path(where, f.name) + ": missing";
            return false;
        }
        JsonRecord value;
        if (!CheckValue(f, *found, Path(where, f.name), &value, reason)) return false;
        (*out)[f.name] = std::move(value);
    }
    return true;
}

// What the fields cannot say alone: a setting the driver reads, with a value
// of its kind that a scenario line can hold; a fault's service; the file to
// play among those sent, each a plain file name.
bool CheckSetting(JsonRecord& m, std::string* reason) {
    const std::string name = m["name"].get<std::string>();
    const SettingInfo* info = FindSetting(name);
    if (info) {
        // The table accepts a number or a string for any setting; here the name decides. A setting
        // FindSetting knows takes a number, and a touch button's name takes a string.
        if (!m["value"].is_number()) {
            *reason = "value: " + name + " is a dword; a whole number from 0 to 4294967295";
            return false;
        }
        // The name goes on as the settings table spells it, so later steps see one spelling
        // whatever FindSetting accepted as a match. This is why the checks take the message as
        // non-const.
        m["name"] = info->name;
        return true;
    }
    if (!IsTouchButtonName(name)) {
        *reason = "name: " + Quote(name) + " is not a setting the driver reads";
        return false;
    }
    if (!m["value"].is_string()) {
        *reason = "value: " + name + " is a string (\"PosX,PosY,width,height,vkKey\")";
        return false;
    }
    const std::string& text = m["value"].get_ref<const std::string&>();
    for (char c : text) {
        // char may be signed, and a byte from 0x80 up would then be negative. As unsigned char it
        // lands in the non-ASCII test and not among the blanks. The first test covers the space,
        // tabs and line breaks: "1,2" passes and "1, 2" does not.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '#' || u >= 0x80) {
            *reason =
                "value: " + Quote(text) + " holds a blank, '#', a control or a non-ASCII character";
            return false;
        }
    }
    return true;
}

bool CheckSystem(const JsonRecord& m, std::string* reason) {
    const std::string action = m["action"].get<std::string>();
    const bool fault = action == "fault";
    const bool traffic = action == "audio-traffic";
    // A fault must name a service and no other action may, so one inequality covers both mistakes.
    // When the action is a fault, only the missing service can have brought us here, which is why
    // the reason needs no further test in that case.
    if (m.contains("service") != fault || (m.contains("every") && !fault)) {
        *reason = fault ? "service: missing (a fault names the service that fails)"
                        : std::string(m.contains("service") ? "service" : "every") +
                              ": only a fault has it";
        return false;
    }
    if (m.contains("count") && !fault && !traffic) {
        *reason = "count: only audio-traffic and fault have it";
        return false;
    }
    if (traffic && !m.contains("count")) {
        *reason = "count: missing (how many codec registers the audio driver writes)";
        return false;
    }
    // The two sides are equal in just the bad cases: both true means a call number and "every"
    // together, both false means neither. So count 3 alone passes, every: true alone passes, and
    // every: false without a count is refused.
    if (fault && m.value("every", false) == m.contains("count")) {
        *reason = "count: a fault has either a call number (count, from 1) or every: true";
        return false;
    }
    // The table lets count start at 0 because audio-traffic shares the field. A fault's count is
    // the number of a call, and the first call is 1.
    if (fault && m.contains("count") && m["count"].get<int64_t>() < 1) {
        *reason = "count: 0 is out of range (1 to 1000000)";
        return false;
    }
    return true;
}

bool PlainFileName(const std::string& name) {
    // The name is later joined to a folder. With no '/' allowed and no leading '.', it stays a
    // single entry in that folder, and "." and ".." are refused too; dots further in, as in
    // "a..b", are fine.
    if (name.empty() || name[0] == '.') return false;
    return name.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
               "0123456789._-") == std::string::npos;
}

bool CheckOpen(const JsonRecord& m, std::string* reason) {
    bool found = false;
    for (size_t i = 0; i < m["files"].size(); ++i) {
        const std::string& name = m["files"][i]["name"].get_ref<const std::string&>();
        if (!PlainFileName(name)) {
            *reason = "files[" + std::to_string(i) + "].name: " + Quote(name) +
                      " is not a plain file name (letters, digits, '.', '_', '-'; no leading '.')";
            return false;
        }
        // Compares with each earlier name, at most 120 comparisons for 16 files. The files are
        // written into one folder, where a second one of the same name would replace the first.
        for (size_t k = 0; k < i; ++k)
            if (m["files"][k]["name"] == name) {
                *reason =
                    "files[" + std::to_string(i) + "].name: " + Quote(name) + " is sent twice";
                return false;
            }
        found = found || name == m["play"];
    }
    const std::string play = m["play"].get<std::string>();
    if (!found) {
        *reason = "play: " + Quote(play) + " is none of the files sent";
        return false;
    }
    // The ending is case-sensitive, and something must stand before it. CheckOpenedFiles in the
    // server relies on this when it cuts the last four characters off the name without testing its
    // length.
    const auto endsWith = [&](const char* extension) {
        const size_t n = std::strlen(extension);
        return play.size() > n && play.compare(play.size() - n, n, extension) == 0;
    };
    if (!endsWith(".scn") && !endsWith(".csv")) {
        *reason = "play: " + Quote(play) + " is neither a scenario (.scn) nor a stroke file (.csv)";
        return false;
    }
    const double speed = m["speed"].get<double>();
    // 0 is a value of its own, so the gap between it and 1 cannot be expressed by the table's
    // single range of 0 to 64: 0 and 1.5 pass, 0.5 is refused here.
    if (speed != 0 && speed < 1) {
        *reason = "speed: " + Number(speed) +
                  " is slower than real time (0 for as fast as it "
                  "runs, or 1 to 64)";
        return false;
    }
    return true;
}

bool CheckAcross(const std::string& type, JsonRecord& m, std::string* reason) {
    // The table's range for "version" is wide on purpose of this line: a page that speaks version
    // 2 passes the field check and is told which version the server speaks, rather than that 2 is
    // out of range.
    if (type == "hello" && m["version"] != kProtocolVersion) {
        *reason = "version: " + m["version"].dump() + "; this server speaks version " +
                  std::to_string(kProtocolVersion);
        return false;
    }
    if (type == "setting") return CheckSetting(m, reason);
    if (type == "system") return CheckSystem(m, reason);
    if (type == "open") return CheckOpen(m, reason);
    return true;
}

}  // namespace

std::vector<std::string> PageMessageTypes() {
    std::vector<std::string> types;
    for (const MessageSchema& s : Table()) types.push_back(s.type);
    return types;
}

bool CheckPageMessage(const std::string& text, PageMessage* checked, std::string* type,
                      std::string* reason) {
    // Cleared first, so each failure before the type is recognised leaves it empty, and ErrorReply
    // then sends a null "request".
    type->clear();
    // The type is not known yet, so the largest limit of all applies. It comes before parsing,
    // which bounds the work and memory one message can cost.
    if (text.size() > kMaxOpenBytes) {
        *reason = "a message of " + std::to_string(text.size()) + " bytes; at most " +
                  std::to_string(kMaxOpenBytes) + " (an open), " +
                  std::to_string(kMaxMessageBytes) + " for any other";
        return false;
    }
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, which is tested next.
    const JsonRecord message = JsonRecord::parse(text, nullptr, false);
    if (message.is_discarded()) {
        *reason = "not JSON";
        return false;
    }
    if (!message.is_object()) {
        *reason = "not a JSON object but " + TypeOf(message);
        return false;
    }
    const auto found = message.find("type");
    if (found == message.end() || !found->is_string()) {
        *reason = found == message.end() ? "type: missing" : "type: not a string";
        return false;
    }
    const std::string name = found->get<std::string>();
    const auto& table = Table();
    const auto schema = std::find_if(table.begin(), table.end(),
                                     [&](const MessageSchema& s) { return name == s.type; });
    if (schema == table.end()) {
        std::string types;
        for (const MessageSchema& s : table)
            types += (types.empty() ? "" : ", ") + std::string(s.type);
        *reason = "type: " + Quote(name) + " is not a message of the bench (" + types + ")";
        return false;
    }
    *type = name;
    // The limit for the type can be applied only now. A "pointer" of 100000 bytes is under the
    // 8388608 allowed for an "open" but over its own 65536, and is refused here before its fields
    // are walked.
    if (text.size() > schema->maxBytes) {
        *reason = "a message of " + std::to_string(text.size()) + " bytes; a " + name +
                  " message has at most " + std::to_string(schema->maxBytes);
        return false;
    }
    JsonRecord fields;
    if (!CheckFields(schema->fields, message, "", &fields, reason)) return false;
    if (!CheckAcross(name, fields, reason)) return false;
    // `checked` is written only after the last check, so a refused message leaves the caller's
    // object as it was. It is built from the checked fields and not from the page's object, so
    // numbers and setting names arrive in their normalised form.
    checked->type = name;
    checked->message = JsonRecord::object();
    checked->message["type"] = name;
    for (auto item = fields.begin(); item != fields.end(); ++item)
        checked->message[item.key()] = std::move(item.value());
    return true;
}

std::string ErrorReply(const std::string& request, const std::string& message) {
    JsonRecord reply;
    reply["type"] = "error";
    reply["version"] = kProtocolVersion;
    reply["request"] = request.empty() ? JsonRecord() : JsonRecord(request);
    reply["message"] = message;
    // With the replace handler, bytes that are not valid UTF-8 become a replacement character. By
    // default dump() would throw on them, and the message may quote text from outside.
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The bucket starts full, so a new page may send a whole burst at once before the steady rate
// begins to limit it.
RateBound::RateBound(double perSecond, double burst)
    : perSecond_(perSecond), burst_(burst), level_(burst) {}

bool RateBound::Take(double count, Clock::time_point now) {
    // The first call has no earlier time to measure from and uses the full bucket. After that the
    // bucket gains by elapsed time: at 50 a second, an empty one holds 5 after 0.1 s. It stops at
    // `burst`, and a `now` before the last one adds nothing.
    if (started_) {
        const double seconds = std::chrono::duration<double>(now - last_).count();
        level_ = std::min(burst_, level_ + std::max(0.0, seconds) * perSecond_);
    }
    started_ = true;
    last_ = now;
    // A request is granted whole or not at all. The refill up to `now` is already counted and
    // stays even on a refusal. A count above `burst` could not succeed however long the caller
    // waits, so the burst must be at least the largest single request.
    if (count > level_) return false;
    level_ -= count;
    return true;
}

}  // namespace touchsim::serve
