/*
 * Parses JSON text strictly, writes it in compact form and reads typed values out of it. Parsing
 * feeds SAX events into a builder that stops at the first broken rule, and parseJson turns the
 * builder's flags into an error. Writing first scans the numbers, copies the value only if some
 * need rewriting, then dumps it and escapes slashes on request. The object reader looks up members
 * by key and hands them to the free read functions, passing a dotted path so that an error names
 * the member at fault.
 */
#include "QuillmereKit/Support/Json.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <streambuf>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

namespace qm {

// With the path "account.id" and the problem "expected a string" the detail reads "account.id:
// expected a string".
DecodingError decodingError(std::string_view what, std::string_view problem)
{
    return DecodingError{std::string(what) + ": " + std::string(problem)};
}

namespace {

// Builds the value from nlohmann's SAX events, appending each member to its object directly (the
// library's own builder looks every new key up among the earlier ones: quadratic in the member
// count). A repeated key is found with a per-object hash set over the members' own keys, built
// only once an object is past a few members, and refuses the document. The nesting is bounded, so
// no later recursive walk of a value (writing, comparing, checking numbers) can exhaust the stack.
class StrictBuilder {
public:
    // Open containers are tracked by pointers into this tree, so it must stay in place until
    // parsing ends. It is complete only if the parse succeeded.
    Json root;
    // This flag and the next record why a handler returned false, which the parser itself reports
    // only as a failed parse.
    bool repeatedKey = false;
    bool tooDeep = false;

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    // The parser sends negative integers here and non-negative ones to number_unsigned, so values
    // up to 2^64 - 1 keep their exact value.
    bool number_integer(Json::number_integer_t value) { return add(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)); }
    // A number too large for a double reads as infinity: refused like any number out of range.
    bool number_float(Json::number_float_t value, const Json::string_t&) { return std::isfinite(value) && add(Json(value)); }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return false; } // never produced by the JSON reader

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& name)
    {
        // Keys arrive only inside an open object, so the stack is not empty here.
        Frame& frame = m_stack.back();
        auto& members = frame.members();
        // The key goes in with a null placeholder, which place() overwrites when the member's
        // value arrives.
        members.emplace_back(std::move(name), Json());
        if (!frame.insertLastKey()) {
            repeatedKey = true;
            return false;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    using Members = std::vector<std::pair<const std::string, Json>>;

    // The members' keys, by index into the object's own member list (stable while it grows).
    struct KeyHash {
        // The set stores indexes and reaches the keys through this pointer to the list, so entries
        // stay usable when the vector reallocates its elements.
        const Members* members;
        std::size_t operator()(std::size_t index) const { return std::hash<std::string_view>{}((*members)[index].first); }
    };
    struct KeyEqual {
        const Members* members;
        bool operator()(std::size_t a, std::size_t b) const { return (*members)[a].first == (*members)[b].first; }
    };

    struct Frame {
        // Objects of up to this many members are checked by scanning; larger ones get the set.
        static constexpr std::size_t scanLimit = 16;

        // Points into the parent's storage. It stays valid because a parent gains no element or
        // member while a child is open; the child is closed first.
        Json* container;
        std::unique_ptr<std::unordered_set<std::size_t, KeyHash, KeyEqual>> keys;

        Members& members() { return static_cast<Members&>(container->get_ref<Json::object_t&>()); }

        // The key just appended: false when an earlier member has it.
        bool insertLastKey()
        {
            Members& all = members();
            const std::size_t last = all.size() - 1;
            if (!keys) {
                // The last key is compared with each earlier one. This runs only until the set
                // exists, so it costs at most 15 comparisons per key.
                for (std::size_t index = 0; index < last; ++index)
                    if (all[index].first == all[last].first)
                        return false;
                if (all.size() < scanLimit)
                    return true;
                // Built when the 16th member arrives, with room for 32 buckets. The scan has just
                // shown those 16 keys to differ, so the inserts below cannot collide.
                keys = std::make_unique<std::unordered_set<std::size_t, KeyHash, KeyEqual>>(
                    all.size() * 2, KeyHash{&all}, KeyEqual{&all});
                for (std::size_t index = 0; index <= last; ++index)
                    keys->insert(index);
                return true;
            }
            // The insert fails exactly when KeyEqual finds the same key text under an earlier
            // index.
            return keys->insert(last).second;
        }
    };

    // Places `value` where the document is: the root, the next array element or the last key's value.
    Json* place(Json&& value)
    {
        // An empty stack means this is the top-level value, whether a scalar or the outermost
        // container.
        if (m_stack.empty()) {
            root = std::move(value);
            return &root;
        }
        Json& container = *m_stack.back().container;
        if (container.is_array()) {
            auto& elements = container.get_ref<Json::array_t&>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        // key() ran just before, so the last member is the one still waiting for its value.
        Json& member = m_stack.back().members().back().second;
        member = std::move(value);
        return &member;
    }

    bool add(Json&& value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Json&& empty)
    {
        // Tested before anything is placed: 512 containers may be open at once, and the 513th ends
        // the parse.
        if (m_stack.size() >= maxJsonNesting) {
            tooDeep = true;
            return false;
        }
        // The frame needs the address of the container in its final position, so it is placed
        // first and pushed afterwards.
        Json* container = place(std::move(empty));
        m_stack.push_back(Frame{container, nullptr});
        return true;
    }

    bool close()
    {
        // The container already sits in the tree; only its frame and key set are dropped.
        m_stack.pop_back();
        return true;
    }

    std::vector<Frame> m_stack;
};

} // namespace

Result<Json> parseJson(std::string_view text)
{
    StrictBuilder builder;
    const bool parsed = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                        /*strict=*/true);
    // The flags are tested before the parse result, because a handler that returns false also
    // makes parsed false and the general message would hide the cause.
    if (builder.repeatedKey)
        return decodingError("JSON", "an object repeats a key");
    if (builder.tooDeep)
        return decodingError("JSON", "nested too deeply");
    if (!parsed)
        return decodingError("JSON", "not a valid JSON text");
    return std::move(builder.root);
}

namespace {

// Below this limit each whole double stands for one integer. At it that ends: 9007199254740993 as
// a double becomes 9007199254740992.
constexpr double maxExactInteger = 9007199254740992.0; // 2^53

// Whole doubles in [-2^63, 2^63) are written as integers, so the integer readers take them back;
// beyond that range they stay doubles, written in the shortest form that reads back the same
// value (an exponent form such as "1e+19"), which no integer reader accepts.
bool isWrittenAsInteger(double number)
{
    // The upper bound is exclusive because 2^63 itself does not fit a signed 64-bit integer. NaN
    // fails the first comparison, 1.5 fails it too, and -0.0 passes and is written as 0.
    return std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0;
}

// Returns false when a non-finite number is found; rewrites whole doubles as integers.
// What the writer must do before dumping: refuse, rewrite whole doubles, or nothing.
enum class NumberCheck { clean, rewrite, nonFinite };

// Templated because it runs on both the ordered value and the key-sorted copy.
template <class J>
NumberCheck checkNumbers(const J& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_float: {
        const double number = value.template get<double>();
        if (!std::isfinite(number))
            return NumberCheck::nonFinite;
        return isWrittenAsInteger(number) ? NumberCheck::rewrite : NumberCheck::clean;
    }
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array: {
        NumberCheck result = NumberCheck::clean;
        for (const auto& element : value) {
            const NumberCheck check = checkNumbers(element);
            // A non-finite number settles the answer at once, while a needed rewrite is only
            // remembered and the scan goes on: [1.0, NaN] must be refused, not rewritten.
            if (check == NumberCheck::nonFinite)
                return check;
            if (check == NumberCheck::rewrite)
                result = check;
        }
        return result;
    }
    default:
        return NumberCheck::clean;
    }
}

// Changes the value in place, so dumpChecked gives it a copy. The range test makes the cast to a
// signed integer well defined; 2.0 becomes 2 and 2.5 stays as it is.
template <class J>
void rewriteWholeNumbers(J& value)
{
    if (value.is_number_float()) {
        const double number = value.template get<double>();
        if (isWrittenAsInteger(number))
            value = static_cast<std::int64_t>(number);
    } else if (value.is_structured()) {
        for (auto& element : value)
            rewriteWholeNumbers(element);
    }
}

// The plain nlohmann::json type keeps object members in a std::map, so inserting them sorts them
// at every level: {"b":1,"a":2} comes out as {"a":2,"b":1}. Array order is kept.
nlohmann::json sortedCopy(const Json& value)
{
    if (value.is_object()) {
        nlohmann::json object = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            object[it.key()] = sortedCopy(it.value());
        return object;
    }
    if (value.is_array()) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& element : value)
            array.push_back(sortedCopy(element));
        return array;
    }
    // Each number kind is carried over as itself, so an unsigned value above the signed range
    // survives and doubles are still seen by the number check that follows.
    switch (value.type()) {
    case nlohmann::json::value_t::string: return value.get<std::string>();
    case nlohmann::json::value_t::boolean: return value.get<bool>();
    case nlohmann::json::value_t::number_integer: return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: return value.get<std::uint64_t>();
    case nlohmann::json::value_t::number_float: return value.get<double>();
    default: return nullptr;
    }
}

// Covers both reasons a value cannot be written: a non-finite number and a string that is not
// valid UTF-8.
struct EncodingError {
    std::string description() const { return "The data could not be written because it is not valid."; }
};

// "/" appears only inside strings in compact JSON, so escaping it in the output text is exact.
std::string escapeSlashes(std::string plain)
{
    // Counting first gives the exact final size, so one allocation is enough: "a/b" has 3
    // characters and one slash, and becomes the 4 characters a\/b.
    const auto slashes = static_cast<std::size_t>(std::count(plain.begin(), plain.end(), '/'));
    if (slashes == 0)
        return plain;
    std::string escaped(plain.size() + slashes, '\0');
    char* out = escaped.data();
    for (const char c : plain) {
        if (c == '/')
            *out++ = '\\';
        *out++ = c;
    }
    return escaped;
}

template <class J>
Result<std::string> dumpStrict(const J& value)
{
    try {
        return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return EncodingError{}; // a string that is not valid UTF-8
    }
}

template <class J>
Result<std::string> dumpChecked(const J& value, JsonSlashes slashes)
{
    Result<std::string> text = std::string();
    switch (checkNumbers(value)) {
    case NumberCheck::nonFinite:
        return EncodingError{};
    case NumberCheck::clean:
        text = dumpStrict(value);
        break;
    case NumberCheck::rewrite: {
        J copy = value; // only values that hold whole doubles pay for the copy
        rewriteWholeNumbers(copy);
        text = dumpStrict(copy);
        break;
    }
    }
    // A failed dump is passed on here, before the text is dereferenced below.
    if (!text || slashes == JsonSlashes::plain)
        return text;
    return escapeSlashes(std::move(*text));
}

// Counts the bytes a dump writes (with "/" as two bytes) without keeping them.
class SizeCounter final : public std::streambuf {
public:
    std::size_t size() const { return m_size; }

protected:
    // No buffer is ever set, so single characters written to the stream end up here. Returning
    // something other than eof tells the stream that the write succeeded.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            m_size += traits_type::to_char_type(c) == '/' ? 2 : 1;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // Each slash counts once in n and once more for its backslash, matching what escapeSlashes
        // produces.
        m_size += static_cast<std::size_t>(n) + static_cast<std::size_t>(std::count(s, s + n, '/'));
        return n;
    }

private:
    std::size_t m_size = 0;
};

} // namespace

Result<std::string> encodeJson(const Json& value, JsonSlashes slashes, JsonKeys keys)
{
    // Sorting comes before the number check, so the sorted copy is the one that is checked,
    // rewritten and dumped.
    if (keys == JsonKeys::sorted)
        return dumpChecked(sortedCopy(value), slashes);
    return dumpChecked(value, slashes);
}

Result<std::size_t> encodedJsonSize(const Json& value)
{
    // Counting the value as it stands would be wrong for whole doubles: 1.0 dumps as 3 bytes but
    // is encoded as "1". Such values, and non-finite ones, go through encodeJson, which builds the
    // text or reports the error.
    if (checkNumbers(value) != NumberCheck::clean) {
        QM_TRY(const std::string text, encodeJson(value));
        return text.size();
    }
    SizeCounter counter;
    std::ostream stream(&counter);
    try {
        stream << value; // the same compact, UTF-8-strict writer encodeJson uses
    } catch (const nlohmann::json::exception&) {
        return EncodingError{};
    }
    return counter.size();
}

Result<std::string> readString(const Json& value, std::string_view what)
{
    if (!value.is_string())
        return decodingError(what, "expected a string");
    return value.get<std::string>();
}

Result<bool> readBool(const Json& value, std::string_view what)
{
    if (!value.is_boolean())
        return decodingError(what, "expected a Boolean");
    return value.get<bool>();
}

Result<std::int64_t> readInt64(const Json& value, std::string_view what)
{
    // Must come before the integer test, which is also true for unsigned values. Here
    // 9223372036854775807 passes and 9223372036854775808 is out of range.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return decodingError(what, "number out of range");
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Accepts a whole number written as a float, so 1e3 reads as 1000, while 1.5 is refused.
        // From 2^53 on the double may already have been rounded, so it is refused as well.
        if (std::trunc(number) != number || !(std::fabs(number) < maxExactInteger))
            return decodingError(what, "expected a whole number");
        return static_cast<std::int64_t>(number);
    }
    return decodingError(what, "expected a number");
}

Result<std::uint64_t> readUInt64(const Json& value, std::string_view what)
{
    // Taken directly to allow the full unsigned range; readInt64 would refuse anything above 2^63
    // - 1.
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    // Negative integers and floats go through the signed reader, so 5.0 gives 5 and -1 reaches the
    // sign check below.
    QM_TRY(const std::int64_t number, readInt64(value, what));
    if (number < 0)
        return decodingError(what, "expected a non-negative number");
    return static_cast<std::uint64_t>(number);
}

Result<double> readDouble(const Json& value, std::string_view what)
{
    if (!value.is_number())
        return decodingError(what, "expected a number");
    // Integers are accepted and converted; beyond 2^53 the nearest double may differ from the
    // written number.
    return value.get<double>();
}

Result<JsonObjectReader> JsonObjectReader::from(const Json& value, std::string_view what)
{
    if (!value.is_object())
        return decodingError(what, "expected an object");
    // The reader keeps a pointer to the value, not a copy, so the value must outlive the reader.
    return JsonObjectReader(&value, std::string(what));
}

std::string JsonObjectReader::path(std::string_view key) const
{
    // A reader made with "account" reports its member "id" as "account.id".
    return m_what + "." + std::string(key);
}

const Json* JsonObjectReader::find(std::string_view key) const
{
    auto it = m_object->find(key);
    // The pointer leads into the object that was read and is good only while that object exists
    // and is not changed.
    return it == m_object->end() ? nullptr : &*it;
}

bool JsonObjectReader::contains(std::string_view key) const { return find(key) != nullptr; }

bool JsonObjectReader::hasValue(std::string_view key) const
{
    const Json* member = find(key);
    return member && !member->is_null();
}

Result<const Json*> JsonObjectReader::required(std::string_view key) const
{
    const Json* member = find(key);
    // An explicit null counts as missing, so the typed readers below never see one from here.
    if (!member || member->is_null())
        return decodingError(path(key), "required value is missing");
    return member;
}

namespace {
// Shared by the optional scalar reads. Only an absent or null member gives nullopt; a member of
// the wrong kind is still an error. The caller passes the finished path because path() is private
// to the reader.
template <class T, class Read>
Result<std::optional<T>> readOptional(const JsonObjectReader& reader, std::string_view key, std::string what, Read read)
{
    const Json* member = reader.find(key);
    if (!member || member->is_null())
        return std::optional<T>();
    QM_TRY(T value, read(*member, what));
    return std::optional<T>(std::move(value));
}
} // namespace

Result<std::string> JsonObjectReader::string(std::string_view key) const
{
    // The required reads share this pattern: required() reports a missing member, then the free
    // function checks the kind under the same path.
    QM_TRY(const Json* member, required(key));
    return readString(*member, path(key));
}

Result<std::optional<std::string>> JsonObjectReader::optionalString(std::string_view key) const
{
    return readOptional<std::string>(*this, key, path(key), readString);
}

Result<bool> JsonObjectReader::boolean(std::string_view key) const
{
    QM_TRY(const Json* member, required(key));
    return readBool(*member, path(key));
}

Result<std::optional<bool>> JsonObjectReader::optionalBoolean(std::string_view key) const
{
    return readOptional<bool>(*this, key, path(key), readBool);
}

Result<std::int64_t> JsonObjectReader::int64(std::string_view key) const
{
    QM_TRY(const Json* member, required(key));
    return readInt64(*member, path(key));
}

Result<std::optional<std::int64_t>> JsonObjectReader::optionalInt64(std::string_view key) const
{
    return readOptional<std::int64_t>(*this, key, path(key), readInt64);
}

Result<std::uint64_t> JsonObjectReader::uint64(std::string_view key) const
{
    QM_TRY(const Json* member, required(key));
    return readUInt64(*member, path(key));
}

Result<std::optional<std::uint64_t>> JsonObjectReader::optionalUInt64(std::string_view key) const
{
    // As in the required form, a negative number is an error here, not an absent value.
    return readOptional<std::uint64_t>(*this, key, path(key), readUInt64);
}

Result<double> JsonObjectReader::number(std::string_view key) const
{
    QM_TRY(const Json* member, required(key));
    return readDouble(*member, path(key));
}

Result<std::optional<double>> JsonObjectReader::optionalNumber(std::string_view key) const
{
    return readOptional<double>(*this, key, path(key), readDouble);
}

Result<const Json*> JsonObjectReader::object(std::string_view key) const
{
    QM_TRY(const Json* member, required(key));
    if (!member->is_object())
        return decodingError(path(key), "expected an object");
    // Returns a pointer into the parsed value without copying; a nested reader can be made from it
    // with from().
    return member;
}

Result<const Json*> JsonObjectReader::array(std::string_view key) const
{
    QM_TRY(const Json* member, required(key));
    if (!member->is_array())
        return decodingError(path(key), "expected an array");
    return member;
}

Result<std::optional<const Json*>> JsonObjectReader::optionalObject(std::string_view key) const
{
    // Tested first because object() treats an absent or null member as an error. So null gives
    // nullopt, while an array under this key fails with "expected an object".
    if (!hasValue(key))
        return std::optional<const Json*>();
    QM_TRY(const Json* member, object(key));
    return std::optional<const Json*>(member);
}

Result<std::optional<const Json*>> JsonObjectReader::optionalArray(std::string_view key) const
{
    // The same order as in optionalObject: an empty array is a value and gives a pointer, and only
    // absent or null gives nullopt.
    if (!hasValue(key))
        return std::optional<const Json*>();
    QM_TRY(const Json* member, array(key));
    return std::optional<const Json*>(member);
}

} // namespace qm
