/*
 * Parses JSON without throwing and notes repeated keys on the way. A callback passes each parser
 * event to a tracker, which keeps a stack of the open objects and arrays and so can say where a
 * repeated key sits. Only when that parse fails is the text read a second time, by a reader that
 * builds nothing and catches the error message. The remaining functions turn values back into text
 * for records and error messages.
 */
#include "json_document.h"

#include <set>
#include <utility>

namespace tidewell::service {

namespace {

using Json = nlohmann::ordered_json;

// Follows the parser's events to know where each object sits and which keys
// it has had so far.
class KeyTracker {
 public:
  explicit KeyTracker(std::vector<DuplicateKey>& duplicates) : duplicates_(duplicates) {}

  void event(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        frames_.push_back(Frame{true, {}, {}, 0});
        break;
      case Json::parse_event_t::array_start:
        frames_.push_back(Frame{false, {}, {}, 0});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        // The closed container leaves the stack first, so the call below counts it as a finished
        // element of the array around it, if there is one.
        if (!frames_.empty()) frames_.pop_back();
        element_done();
        break;
      case Json::parse_event_t::key:
        // At a key event the parser hands over the key itself as a string value.
        key(parsed.get_ref<const std::string&>());
        break;
      case Json::parse_event_t::value:
        element_done();
        break;
    }
  }

 private:
  // One open container. An object uses the keys, an array the index; the frames from the outside
  // in spell the current location.
  struct Frame {
    bool is_object;
    std::set<std::string> keys;
    std::string current_key;
    size_t index;  // of the element being read, in an array
  };

  void key(const std::string& name) {
    if (frames_.empty() || !frames_.back().is_object) return;
    Frame& frame = frames_.back();
    // Set even for a repeated key, since objects nested in its value need it for their own
    // location.
    frame.current_key = name;
    if (frame.keys.insert(name).second) return;
    std::vector<std::string> location;
    // The last frame is the object holding the key, so it adds no step of its own. In
    // {"a":[{},{"b":1,"b":2}]} the outer object gives "a" and the array, past one element, gives
    // "1": the location is "a", "1" and the key "b".
    for (size_t i = 0; i + 1 < frames_.size(); ++i) {
      location.push_back(frames_[i].is_object ? frames_[i].current_key
                                              : std::to_string(frames_[i].index));
    }
    DuplicateKey duplicate{std::move(location), name};
    // A third occurrence would report the same key again, as would an outer key given twice whose
    // objects both repeat it.
    for (const DuplicateKey& known : duplicates_) {
      if (known == duplicate) return;
    }
    duplicates_.push_back(std::move(duplicate));
  }

  void element_done() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().index;
  }

  // Refers to the document's own list, so the document must stay in place until the parse is over.
  std::vector<DuplicateKey>& duplicates_;
  std::vector<Frame> frames_;
};

// Collects the reader's message of a syntax error; builds nothing.
class SyntaxErrorReader : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    message = error.what();
    // The reader prefixes its own identifier ("[json.exception.parse_error.101] ").
    if (const size_t end = message.find("] ");
        message.starts_with("[json.exception.") && end != std::string::npos) {
      message.erase(0, end + 2);
    }
    // Stops the reading at the first error.
    return false;
  }

  std::string message;
};

}  // namespace

std::optional<std::string> JsonDocument::duplicate_at(
    const std::vector<std::string>& location) const {
  for (const DuplicateKey& duplicate : duplicates) {
    if (duplicate.location == location) return duplicate.key;
  }
  return std::nullopt;
}

std::variant<JsonDocument, JsonSyntaxError> parse_json_document(std::string_view text) {
  JsonDocument document;
  KeyTracker tracker(document.duplicates);
  // Returning true keeps each value; the callback only watches. With exceptions off, a syntax
  // error shows as a discarded value, without its message.
  document.value = Json::parse(
      text,
      [&tracker](int /*depth*/, Json::parse_event_t event, Json& parsed) {
        tracker.event(event, parsed);
        return true;
      },
      /*allow_exceptions=*/false);
  if (!document.value.is_discarded()) return document;

  SyntaxErrorReader reader;
  Json::sax_parse(text, &reader);
  if (reader.message.empty()) reader.message = "invalid JSON";
  return JsonSyntaxError{std::move(reader.message)};
}

std::string json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_value(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      // Replacement is needed here too: a plain dump throws on a string that is not valid UTF-8.
      return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  return "value";
}

}  // namespace tidewell::service
