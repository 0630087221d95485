/*
 * Turns each request to the MongoDB child process and each answer from it into bytes and back, and
 * carries those bytes over a socket as frames of a length, a request id and a body. A put overload
 * writes a value through Writer and the matching get reads it through Reader; the bytes carry no
 * field names or types, so both must name the same fields in the same order. Reading does not stop
 * at the first bad byte: the Reader remembers the failure, and decode_request and decode_answer
 * check once, at the end, that it read the whole body without one. A frame's body is opaque to
 * write_frame and read_frame.
 */
#include "db/mongo_process_codec.hpp"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <limits>
#include <map>
#include <new>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/query/result_limits.hpp"
#include "db/value_depth.hpp"
#include "util/overloaded.hpp"

namespace kestrova::db::mongo_process {

namespace {

using Json = nlohmann::ordered_json;
using query::mongo::BsonDocument;

// Builds one message in a fixed layout: numbers take eight bytes whatever their value, and texts
// carry their length in front. bytes("ab") therefore gives 02, seven zero bytes, then 61 62, ten
// bytes in all.
class Writer {
public:
    void u8(std::uint8_t value) { out_.push_back(static_cast<char>(value)); }
    void u64(std::uint64_t value) {
        char bytes[8];
        // Shifting puts the lowest byte first whatever the byte order of the machine; Reader::u64
        // undoes exactly this.
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
        out_.append(bytes, sizeof bytes);
    }
    void bytes(std::string_view bytes) {
        u64(bytes.size());
        out_.append(bytes);
    }
    // Moves the buffer out rather than copying it, so a writer serves one message.
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads what Writer wrote; past the end or on a bad value it fails, answers
// empty values from then on and keeps failing.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    // A failed read answers 0, which is also a valid value, so a caller that acts on the result in
    // a loop has to ask ok() as well.
    std::uint8_t u8() {
        if (!need(1)) return 0;
        return static_cast<std::uint8_t>(in_[at_++]);
    }
    std::uint64_t u64() {
        if (!need(8)) return 0;
        std::uint64_t value = 0;
        // The cast to unsigned char matters where char is signed: the byte FF would otherwise
        // widen to -1 and set all the bits above it.
        for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(in_[at_++])} << (8 * i);
        return value;
    }
    // The view points into the body being decoded and owns nothing. A get that stores the text
    // copies it into a string first, since the decoded value may outlive the body.
    std::string_view bytes() {
        const std::uint64_t length = u64();
        if (!need(length)) return {};
        auto out = in_.substr(at_, length);
        at_ += length;
        return out;
    }
    // A count of items that each take at least `least` bytes, checked against
    // what is left before anything is allocated for them.
    std::size_t count(std::size_t least) {
        const std::uint64_t n = u64();
        // Dividing what is left avoids the overflow that multiplying a huge n by `least` could
        // cause. With 90 bytes left and items of at least 9, a count of 10 passes and 11 fails.
        // `least` must not be zero, which least_bytes ensures for the types it measures.
        if (!ok_ || n > (in_.size() - at_) / least) {
            ok_ = false;
            return 0;
        }
        return n;
    }
    void fail() { ok_ = false; }
    bool ok() const { return ok_; }
    // Bytes left over count as a failure too: a body longer than its value was not written by the
    // matching put.
    bool finished() const { return ok_ && at_ == in_.size(); }

private:
    bool need(std::uint64_t n) {
        // Compares n with what is left instead of adding it to at_, which a length near the 64-bit
        // maximum would wrap around. at_ moves only after this check, so it stays within the body
        // and the subtraction cannot go below zero.
        if (ok_ && n <= in_.size() - at_) return true;
        ok_ = false;
        return false;
    }

    std::string_view in_;
    std::size_t at_ = 0;
    // Once false it stays false, which lets a get read field after field without a check between
    // them.
    bool ok_ = true;
};

// One put and one get per value type; get reads into a default value. The
// templates for containers are declared first and defined after the
// overloads for our types, so that each finds all of them.

template <class T>
void put(Writer& out, const std::optional<T>& value);
template <class T>
void get(Reader& in, std::optional<T>& value);
template <class T>
void put(Writer& out, const std::vector<T>& values);
template <class T>
void get(Reader& in, std::vector<T>& values);
template <class V>
void put(Writer& out, const std::map<std::string, V>& values);
template <class V>
void get(Reader& in, std::map<std::string, V>& values);
template <class... Alternatives>
void put(Writer& out, const std::variant<Alternatives...>& value);
template <class... Alternatives>
void get(Reader& in, std::variant<Alternatives...>& value);

template <class... Fields>
void put_all(Writer& out, const Fields&... fields);
template <class... Fields>
void get_all(Reader& in, Fields&... fields);
template <class T>
std::size_t least_bytes();

void put(Writer& out, std::uint64_t value) { out.u64(value); }
void get(Reader& in, std::uint64_t& value) { value = in.u64(); }
void put(Writer& out, std::int64_t value) { out.u64(static_cast<std::uint64_t>(value)); }
void get(Reader& in, std::int64_t& value) { value = static_cast<std::int64_t>(in.u64()); }
void put(Writer& out, std::uint32_t value) { out.u64(value); }
void get(Reader& in, std::uint32_t& value) {
    const std::uint64_t wide = in.u64();
    // The number travels in eight bytes, so it can exceed the type. Without the check, 4294967296
    // would be cut to 0 and pass for a real value.
    if (wide > std::numeric_limits<std::uint32_t>::max()) in.fail();
    value = static_cast<std::uint32_t>(wide);
}
void put(Writer& out, bool value) { out.u8(value ? 1 : 0); }
void get(Reader& in, bool& value) {
    const std::uint8_t byte = in.u8();
    if (byte > 1) in.fail();
    value = byte == 1;
}
void put(Writer& out, const std::string& value) { out.bytes(value); }
void get(Reader& in, std::string& value) { value = std::string(in.bytes()); }
// A JSON value as its kind, then its payload: integers keep their signedness,
// doubles their bits, objects their key order, texts their bytes. Nesting is
// bounded, so that no answer can exhaust the reader's stack: a cell's arrays and
// objects nest db::max_value_depth levels before the readers of database values
// cut them, and the value at the cut adds at most the three levels of an
// Extended JSON form ({"$dbPointer": {"$ref": "c", "$id": {"$oid": "..."}}}).
enum class JsonKind : std::uint8_t { null, boolean, integer, unsigned_integer, floating, text, array, object, binary };
constexpr std::size_t max_json_depth = max_value_depth + 3;
// The fewest bytes of an array's item (a kind) and of an object's member (a
// key's length and a kind).
constexpr std::size_t least_item_bytes = 1;
constexpr std::size_t least_member_bytes = 8 + 1;

// Branches on the stored type rather than on the value, so a 5 held as unsigned comes back as
// unsigned. Arrays and objects write their size and then recurse, so the reader knows how many
// items follow without an end mark.
void put(Writer& out, const Json& value) {
    switch (value.type()) {
    case Json::value_t::boolean:
        out.u8(static_cast<std::uint8_t>(JsonKind::boolean));
        out.u8(value.get<bool>() ? 1 : 0);
        return;
    case Json::value_t::number_integer:
        out.u8(static_cast<std::uint8_t>(JsonKind::integer));
        out.u64(static_cast<std::uint64_t>(value.get<std::int64_t>()));
        return;
    case Json::value_t::number_unsigned:
        out.u8(static_cast<std::uint8_t>(JsonKind::unsigned_integer));
        out.u64(value.get<std::uint64_t>());
        return;
    case Json::value_t::number_float:
        out.u8(static_cast<std::uint8_t>(JsonKind::floating));
        // Copies the bits instead of going through decimal text, so -0.0, infinities and NaN
        // survive and nothing is rounded.
        out.u64(std::bit_cast<std::uint64_t>(value.get<double>()));
        return;
    case Json::value_t::string:
        out.u8(static_cast<std::uint8_t>(JsonKind::text));
        out.bytes(value.get_ref<const std::string&>());
        return;
    case Json::value_t::array:
        out.u8(static_cast<std::uint8_t>(JsonKind::array));
        out.u64(value.size());
        for (const auto& item : value) put(out, item);
        return;
    case Json::value_t::object:
        out.u8(static_cast<std::uint8_t>(JsonKind::object));
        out.u64(value.size());
        for (const auto& [key, item] : value.items()) {
            out.bytes(key);
            put(out, item);
        }
        return;
    case Json::value_t::binary: {
        const auto& binary = value.get_binary();
        out.u8(static_cast<std::uint8_t>(JsonKind::binary));
        out.bytes(std::string_view(reinterpret_cast<const char*>(binary.data()), binary.size()));
        // The flag tells subtype 0 from no subtype at all. The number is written in both cases, as
        // 0 when there is none, so the layout does not depend on the flag.
        out.u8(binary.has_subtype() ? 1 : 0);
        out.u64(binary.has_subtype() ? binary.subtype() : 0);
        return;
    }
    default:  // null, and the parser's discarded value, which no result holds
        out.u8(static_cast<std::uint8_t>(JsonKind::null));
        return;
    }
}

// Whether an object's `key` is new: a repeated one no JSON object held. The few
// members of a small object are looked through; a large one keeps an index of
// the keys seen, views of the body.
constexpr std::size_t small_object = 8;
bool new_key(std::string_view key, const Json::object_t& members, std::unordered_set<std::string_view>& seen,
             bool small) {
    // In this mode `seen` stays empty and costs no allocation; at most seven earlier members are
    // compared, because n is at most small_object.
    if (small) return std::ranges::none_of(members, [key](const auto& member) { return member.first == key; });
    return seen.insert(key).second;
}

// Reads one value and recurses for its items. `depth` counts the containers around the value: in
// [[1]] the outer array is read at 0, the inner one at 1 and the number at 2. A failure at one
// level also ends the loops of the levels above it, since they test the same ok().
void get_json(Reader& in, Json& value, std::size_t depth) {
    if (depth > max_json_depth) return in.fail();
    // At the end of the body u8 answers 0, which is the kind null: the value becomes null, but the
    // reader has already failed and the body is refused at the end.
    switch (static_cast<JsonKind>(in.u8())) {
    case JsonKind::null: value = nullptr; return;
    case JsonKind::boolean: {
        const std::uint8_t byte = in.u8();
        if (byte > 1) return in.fail();
        value = byte == 1;
        return;
    }
    case JsonKind::integer: value = static_cast<std::int64_t>(in.u64()); return;
    case JsonKind::unsigned_integer: value = in.u64(); return;
    case JsonKind::floating: value = std::bit_cast<double>(in.u64()); return;
    case JsonKind::text: value = std::string(in.bytes()); return;
    case JsonKind::array: {
        value = Json::array();
        auto& items = value.get_ref<Json::array_t&>();
        const std::size_t n = in.count(least_item_bytes);
        items.reserve(n);
        // The space is reserved beforehand and the recursion changes just the new item, so the
        // reference that emplace_back returns stays valid while it is filled.
        for (std::size_t i = 0; i < n && in.ok(); ++i) get_json(in, items.emplace_back(), depth + 1);
        return;
    }
    case JsonKind::object: {
        value = Json::object();
        auto& members = value.get_ref<Json::object_t&>();
        const std::size_t n = in.count(least_member_bytes);
        members.reserve(n);
        // Members are appended in one pass.
        std::unordered_set<std::string_view> seen;
        for (std::size_t i = 0; i < n && in.ok(); ++i) {
            const std::string_view key = in.bytes();
            // The check has to come before the append: an ordered_json object is a vector of
            // pairs, and its emplace_back takes a second equal key without complaint. An object of
            // 8 members is scanned for repeats, one of 9 uses the index.
            if (!in.ok() || !new_key(key, members, seen, n <= small_object)) return in.fail();
            get_json(in, members.emplace_back(std::string(key), nullptr).second, depth + 1);
        }
        return;
    }
    case JsonKind::binary: {
        const auto bytes = in.bytes();
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        bool has_subtype = false;
        get(in, has_subtype);
        // Read even when the flag is false, because the writer put it there; skipping it would
        // shift everything that follows by eight bytes.
        const std::uint64_t subtype = in.u64();
        value = has_subtype ? Json::binary(std::move(data), subtype) : Json::binary(std::move(data));
        return;
    }
    }
    // Reached by a kind byte above JsonKind::binary, which matches no case.
    in.fail();
}
void get(Reader& in, Json& value) { get_json(in, value, 0); }

void put(Writer& out, const BsonDocument& value) {
    const bson_t* doc = value.get();
    // The document goes out in its own BSON form, which the length in front turns into an ordinary
    // text field.
    out.bytes(std::string_view(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len));
}
void get(Reader& in, BsonDocument& value) {
    const auto data = in.bytes();
    if (!in.ok()) return;
    // libbson copies the bytes, so the document does not depend on the body. It answers null when
    // the length stored inside the document disagrees with the size given here.
    bson_t* doc = bson_new_from_data(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    if (!doc) return in.fail();
    value = BsonDocument(doc);
}

void put(Writer& out, const DbError& value) {
    out.u8(static_cast<std::uint8_t>(value.kind));
    out.bytes(value.text);
}
void get(Reader& in, DbError& value) {
    const std::uint8_t kind = in.u8();
    // Refuses a number above not_implemented. A kind numbered after it needs this bound moved, or
    // its errors would be turned away as malformed. The cast below still runs on a refused number,
    // but the decoder then drops the whole error.
    if (kind > static_cast<std::uint8_t>(DbError::Kind::not_implemented)) in.fail();
    value.kind = static_cast<DbError::Kind>(kind);
    value.text = std::string(in.bytes());
}

// Structs without fields: a variant's index says it all.
template <class T>
requires std::is_empty_v<T>
void put(Writer&, const T&) {}
template <class T>
requires std::is_empty_v<T>
void get(Reader&, T&) {}

// For these structs the field list is the wire format. Adding a field means adding it to both the
// put and the get, at the same place.
void put(Writer& out, const query::mongo::Find& v) { put_all(out, v.collection, v.filter, v.projection, v.limit); }
void get(Reader& in, query::mongo::Find& v) { get_all(in, v.collection, v.filter, v.projection, v.limit); }
void put(Writer& out, const query::mongo::FindOne& v) { put_all(out, v.collection, v.filter, v.projection); }
void get(Reader& in, query::mongo::FindOne& v) { get_all(in, v.collection, v.filter, v.projection); }
void put(Writer& out, const query::mongo::Aggregate& v) { put_all(out, v.collection, v.pipeline); }
void get(Reader& in, query::mongo::Aggregate& v) { get_all(in, v.collection, v.pipeline); }
void put(Writer& out, const query::mongo::CountDocuments& v) { put_all(out, v.collection, v.filter); }
void get(Reader& in, query::mongo::CountDocuments& v) { get_all(in, v.collection, v.filter); }
void put(Writer& out, const query::mongo::EstimatedDocumentCount& v) { put(out, v.collection); }
void get(Reader& in, query::mongo::EstimatedDocumentCount& v) { get(in, v.collection); }
void put(Writer& out, const query::mongo::Distinct& v) { put_all(out, v.collection, v.field, v.filter); }
void get(Reader& in, query::mongo::Distinct& v) { get_all(in, v.collection, v.field, v.filter); }
void put(Writer& out, const query::mongo::RunCommand& v) { put(out, v.command); }
void get(Reader& in, query::mongo::RunCommand& v) { get(in, v.command); }

void put(Writer& out, const Connect& v) { put(out, v.connection_string); }
void get(Reader& in, Connect& v) { get(in, v.connection_string); }
void put(Writer& out, const RunAdminCommand& v) { put(out, v.command_json); }
void get(Reader& in, RunAdminCommand& v) { get(in, v.command_json); }
void put(Writer& out, const FindDocuments& v) { put_all(out, v.database, v.collection, v.skip, v.limit); }
void get(Reader& in, FindDocuments& v) { get_all(in, v.database, v.collection, v.skip, v.limit); }
void put(Writer& out, const CountDocuments& v) { put_all(out, v.database, v.collection); }
void get(Reader& in, CountDocuments& v) { get_all(in, v.database, v.collection); }
void put(Writer& out, const CollectionNames& v) { put(out, v.database); }
void get(Reader& in, CollectionNames& v) { get(in, v.database); }
// filter and update have the same type, so swapping them on one side would still decode without an
// error and send the update as the filter.
void put(Writer& out, const UpdateOne& v) { put_all(out, v.database, v.collection, v.filter, v.update); }
void get(Reader& in, UpdateOne& v) { get_all(in, v.database, v.collection, v.filter, v.update); }
void put(Writer& out, const Aggregate& v) { put_all(out, v.database, v.collection, v.pipeline, v.limit); }
void get(Reader& in, Aggregate& v) { get_all(in, v.database, v.collection, v.pipeline, v.limit); }
// The command is itself a variant, so its index byte follows the database name, apart from the
// index byte of the request around it.
void put(Writer& out, const ExecuteShell& v) { put_all(out, v.database, v.command); }
void get(Reader& in, ExecuteShell& v) { get_all(in, v.database, v.command); }

void put(Writer& out, const query::ResultSet& v) {
    put_all(out, v.columns, v.rows, v.durationMs, v.rowCount, v.rowsAffected);
}
// Rows as wide as the columns, and no more cells than one table may hold:
// a null cell takes a byte here and a JSON value once read, so the bytes
// alone would let an answer cost many times its size.
void get_rows(Reader& in, std::size_t width, std::vector<std::vector<Json>>& rows) {
    // Each row carries its own cell count, written by the vector put, so a row takes at least the
    // eight bytes of that count even when it is empty.
    const std::size_t n = in.count(least_bytes<std::vector<Json>>());
    // Tests rows against limit / width, since rows * width could overflow. A width of 0 is left
    // out to avoid dividing by zero; such rows hold no cells, and their number is still bounded by
    // the bytes of the body.
    if (width > 0 && n > query::max_result_cells / width) return in.fail();
    rows.reserve(n);
    for (std::size_t i = 0; i < n && in.ok(); ++i) {
        auto& row = rows.emplace_back();
        // A count that fails answers 0, which equals a width of 0; the loop still ends then,
        // because ok() is false.
        if (in.count(least_item_bytes) != width) return in.fail();
        row.reserve(width);
        for (std::size_t c = 0; c < width && in.ok(); ++c) get(in, row.emplace_back());
    }
}
void get(Reader& in, query::ResultSet& v) {
    get(in, v.columns);
    // The columns must be decoded first, as their number is the width that each row is checked
    // against.
    get_rows(in, v.columns.size(), v.rows);
    get_all(in, v.durationMs, v.rowCount, v.rowsAffected);
}

namespace schema = introspect;

void put(Writer& out, const schema::ColumnForeignKey& v) {
    put_all(out, v.referencedSchema, v.referencedTable, v.referencedColumn);
}
void get(Reader& in, schema::ColumnForeignKey& v) {
    get_all(in, v.referencedSchema, v.referencedTable, v.referencedColumn);
}
void put(Writer& out, const schema::ColumnSchema& v) {
    put_all(out, v.name, v.dataType, v.nullable, v.defaultValue, v.isPk, v.ordinal, v.characterMaxLength, v.enumValues,
            v.checkExpr, v.foreignKey, v.comment);
}
// Eleven fields of mixed types stand in one row here, so a slip in the order can go unnoticed when
// neighbours share a type. Compare the list with the put above name by name after a change.
void get(Reader& in, schema::ColumnSchema& v) {
    get_all(in, v.name, v.dataType, v.nullable, v.defaultValue, v.isPk, v.ordinal, v.characterMaxLength, v.enumValues,
            v.checkExpr, v.foreignKey, v.comment);
}
void put(Writer& out, const schema::ForeignKeySchema& v) {
    put_all(out, v.name, v.columns, v.referencedSchema, v.referencedTable, v.referencedColumns, v.onUpdate, v.onDelete);
}
void get(Reader& in, schema::ForeignKeySchema& v) {
    get_all(in, v.name, v.columns, v.referencedSchema, v.referencedTable, v.referencedColumns, v.onUpdate, v.onDelete);
}
void put(Writer& out, const schema::IndexSchema& v) {
    put_all(out, v.name, v.columns, v.unique, v.algorithm, v.condition, v.includeColumns, v.comment);
}
void get(Reader& in, schema::IndexSchema& v) {
    get_all(in, v.name, v.columns, v.unique, v.algorithm, v.condition, v.includeColumns, v.comment);
}
void put(Writer& out, const schema::CheckConstraintSchema& v) { put_all(out, v.name, v.expression); }
void get(Reader& in, schema::CheckConstraintSchema& v) { get_all(in, v.name, v.expression); }
void put(Writer& out, const schema::TriggerSchema& v) { put_all(out, v.name, v.event, v.timing, v.statement); }
void get(Reader& in, schema::TriggerSchema& v) { get_all(in, v.name, v.event, v.timing, v.statement); }
void put(Writer& out, const schema::RoutineSchema& v) {
    put_all(out, v.name, v.kind, v.arguments, v.returnType, v.language);
}
void get(Reader& in, schema::RoutineSchema& v) { get_all(in, v.name, v.kind, v.arguments, v.returnType, v.language); }
void put(Writer& out, const schema::TableSchema& v) {
    put_all(out, v.columns, v.primaryKeys, v.foreignKeys, v.indexes, v.checkConstraints, v.triggers, v.comment);
}
// Each list inside a table checks its own count against the smallest form of its own item type, so
// a wrong count deep in the schema fails where it is read.
void get(Reader& in, schema::TableSchema& v) {
    get_all(in, v.columns, v.primaryKeys, v.foreignKeys, v.indexes, v.checkConstraints, v.triggers, v.comment);
}
void put(Writer& out, const schema::SchemaObjects& v) { put_all(out, v.tables, v.views, v.functions); }
void get(Reader& in, schema::SchemaObjects& v) { get_all(in, v.tables, v.views, v.functions); }

template <class... Fields>
void put_all(Writer& out, const Fields&... fields) {
    (put(out, fields), ...);
}
template <class... Fields>
void get_all(Reader& in, Fields&... fields) {
    (get(in, fields), ...);
}

// The fewest bytes a T takes: its default value's, whose fields all take their
// shortest form (an empty text or list, an absent optional, a null); at least
// one, so that no count of items comes free.
template <class T>
std::size_t least_bytes() {
    // Measured once per type by encoding T{}: a string gives 8 for its length, an absent optional
    // 1, a Json null 1. This holds only while a type's default is its shortest form; a struct
    // whose default holds a longer text would make count refuse valid lists.
    static const std::size_t least = [] {
        Writer out;
        put(out, T{});
        // A struct without fields encodes to nothing. Raising 0 to 1 also keeps the division in
        // Reader::count valid.
        return std::max<std::size_t>(out.take().size(), 1);
    }();
    return least;
}

template <class T>
void put(Writer& out, const std::optional<T>& value) {
    // One presence byte comes first: an absent text takes 1 byte, a present "a" takes 1 + 8 + 1 =
    // 10.
    put(out, value.has_value());
    if (value) put(out, *value);
}
template <class T>
void get(Reader& in, std::optional<T>& value) {
    bool present = false;
    get(in, present);
    // Leaves the optional untouched, which means empty, as get is handed a default value.
    if (!present) return;
    value.emplace();
    get(in, *value);
}

template <class T>
void put(Writer& out, const std::vector<T>& values) {
    out.u64(values.size());
    for (const auto& value : values) put(out, value);
}
template <class T>
void get(Reader& in, std::vector<T>& values) {
    const std::size_t n = in.count(least_bytes<T>());
    values.reserve(n);
    // Stops at the first bad item; without the ok() test the loop would go on to append empty
    // values up to n.
    for (std::size_t i = 0; i < n && in.ok(); ++i) get(in, values.emplace_back());
}

template <class V>
void put(Writer& out, const std::map<std::string, V>& values) {
    out.u64(values.size());
    for (const auto& [key, value] : values) put_all(out, key, value);
}
template <class V>
void get(Reader& in, std::map<std::string, V>& values) {
    // An entry takes at least its key and its value together, so a map from text to text needs 16
    // bytes for each entry it claims.
    for (std::size_t n = in.count(least_bytes<std::string>() + least_bytes<V>()); n > 0 && in.ok(); --n) {
        std::string key;
        V value{};
        get_all(in, key, value);
        // A repeated key replaces the earlier entry, unlike in a JSON object, where it fails the
        // read.
        values.insert_or_assign(std::move(key), std::move(value));
    }
}

// A variant as the index of its alternative, then the alternative.
template <class... Alternatives>
void put(Writer& out, const std::variant<Alternatives...>& value) {
    // The position of an alternative in the variant is its number on the wire, so reordering the
    // alternatives changes the format for both ends. One byte leaves room for 256 of them.
    out.u8(static_cast<std::uint8_t>(value.index()));
    std::visit([&out](const auto& alternative) { put(out, alternative); }, value);
}
template <class Variant, std::size_t... I>
void get_alternative(Reader& in, Variant& value, std::size_t index, std::index_sequence<I...>) {
    // emplace needs the index at compile time. The fold below compares the index read with each
    // possible one and runs this for the single match, which makes a default alternative and reads
    // into it.
    auto read = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) { get(in, value.template emplace<N>()); };
    ((index == I ? read(std::integral_constant<std::size_t, I>{}) : void()), ...);
}
template <class... Alternatives>
void get(Reader& in, std::variant<Alternatives...>& value) {
    const std::size_t index = in.u8();
    // Without this an unknown index would match nothing in the fold, and the variant would
    // silently keep its first alternative.
    if (index >= sizeof...(Alternatives)) return in.fail();
    get_alternative(in, value, index, std::index_sequence_for<Alternatives...>{});
}

constexpr std::size_t frame_head = 12;  // body length, request id
// A body is read a block at a time, so a head that promises more than comes
// costs no more than what came.
constexpr std::size_t frame_block = std::size_t{64} << 10;

// Sends head and body together without copying them into one buffer. `parts` is a copy, so it can
// be advanced after a partial send. On false a piece of the frame may already be out, and the
// stream cannot carry another one; ClientProcess::call then shuts it down.
bool send_whole(int socket, std::array<iovec, 2> parts) {
    std::size_t first = 0;
    while (first < parts.size()) {
        msghdr message{};
        message.msg_iov = parts.data() + first;
        message.msg_iovlen = parts.size() - first;
        // MSG_NOSIGNAL turns a write to a closed socket into an error; the SIGPIPE it would raise
        // otherwise ends the process by default.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        // Example: a head of 12 and a body of 100 with 50 bytes sent. The head is used up, 38
        // remain, so the body's start moves on by 38 and 62 bytes are left to send. An empty body
        // has length 0 and is stepped over at once, so the loop ends.
        auto left = static_cast<std::size_t>(sent);
        while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
        if (first < parts.size()) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
    return true;
}

bool receive_whole(int socket, char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t got = ::recv(socket, data, length, 0);
        if (got < 0 && errno == EINTR) continue;
        // 0 means the other end closed the stream. Both that and an error give false, and what
        // arrived before is given up.
        if (got <= 0) return false;
        data += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

std::uint64_t little_endian(const char* data, int bytes) {
    std::uint64_t value = 0;
    // The bytes 2C 01 00 00 give 2C + (01 << 8), which is 300.
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(data[i])} << (8 * i);
    return value;
}

}  // namespace

// The request is a variant, so the body is an index byte and then the fields; ServerVersion, which
// has none, is that one byte. The size is not checked here: ClientProcess::call compares it with
// max_frame_body before sending.
std::string encode_request(const Request& request) {
    Writer out;
    put(out, request);
    return out.take();
}

std::string_view lead_of(const Request& request) {
    namespace shell = query::mongo;
    // There is no catch-all here, so a new shell command without its own text does not compile.
    auto shell_lead = [](const shell::MongoCommand& command) {
        return std::visit(util::Overloaded{
                              [](const shell::Find&) { return "mongo find: "; },
                              [](const shell::FindOne&) { return "mongo findOne: "; },
                              [](const shell::Aggregate&) { return "mongo aggregate: "; },
                              [](const shell::CountDocuments&) { return "mongo countDocuments: "; },
                              [](const shell::EstimatedDocumentCount&) { return "mongo estimatedDocumentCount: "; },
                              [](const shell::Distinct&) { return "mongo distinct: "; },
                              [](const shell::RunCommand&) { return "mongo runCommand: "; },
                              [](const shell::ListCollectionNames&) { return "mongo list_collections: "; },
                              [](const shell::ListDatabases&) { return "mongo listDatabases: "; },
                              [](const shell::ListCollections&) { return "mongo list_collections: "; },
                          },
                          command);
    };
    // The last entry catches the request types not named, such as UpdateOne, and gives them an
    // empty lead, so their failures show the bare text. A new request type lands there without a
    // compile error. The views refer to string literals and stay valid after the request is gone.
    return std::visit(util::Overloaded{
                          [](const Connect&) -> std::string_view { return "mongo client: "; },
                          [](const ServerVersion&) -> std::string_view { return "mongo test: "; },
                          [](const Aggregate&) -> std::string_view { return "aggregate: "; },
                          [&](const ExecuteShell& r) -> std::string_view { return shell_lead(r.command); },
                          // The schema's first step.
                          [](const ReadSchema&) -> std::string_view { return "mongo list_databases: "; },
                          [](const auto&) -> std::string_view { return {}; },
                      },
                      request);
}

std::optional<Request> decode_request(std::string_view body) {
    try {
        Reader in(body);
        Request request;
        get(in, request);
        if (!in.finished()) return std::nullopt;
        return request;
    } catch (const std::bad_alloc&) {
        // Running out of memory while decoding is answered like a malformed body, so no exception
        // reaches the caller.
        return std::nullopt;
    }
}

template <class T>
std::string encode_answer(const std::expected<T, DbError>& answer) {
    Writer out;
    // The first byte is 1 for a value and 0 for an error, and what follows depends on it. A
    // success without a value is the single byte 1.
    put(out, answer.has_value());
    if (!answer)
        put(out, answer.error());
    else if constexpr (!std::is_void_v<T>)
        put(out, *answer);
    return out.take();
}

// The two layers mean different things: nullopt says the body could not be read, while an error
// inside the result is one the other end reported. T must be the type the answer was encoded with,
// as the body does not name it.
template <class T>
std::optional<std::expected<T, DbError>> decode_answer(std::string_view body) {
    using Answer = std::expected<T, DbError>;
    try {
        Reader in(body);
        bool ok = false;
        get(in, ok);
        if (!ok) {
            DbError error;
            get(in, error);
            if (!in.finished()) return std::nullopt;
            return Answer(std::unexpected(std::move(error)));
        }
        if constexpr (std::is_void_v<T>) {
            if (!in.finished()) return std::nullopt;
            return Answer();
        } else {
            T value{};
            get(in, value);
            if (!in.finished()) return std::nullopt;
            return Answer(std::move(value));
        }
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The answer templates are defined in this source file, so other files can link only to the types
// instantiated here. A new answer type needs its own line in the list.
#define KESTROVA_MONGO_PROCESS_ANSWER(T)                                            \
    template std::string encode_answer<T>(const std::expected<T, DbError>& answer); \
    template std::optional<std::expected<T, DbError>> decode_answer<T>(std::string_view body);
KESTROVA_MONGO_PROCESS_ANSWER(void)
KESTROVA_MONGO_PROCESS_ANSWER(std::string)
KESTROVA_MONGO_PROCESS_ANSWER(std::vector<std::string>)
KESTROVA_MONGO_PROCESS_ANSWER(std::uint64_t)
KESTROVA_MONGO_PROCESS_ANSWER(std::int64_t)
KESTROVA_MONGO_PROCESS_ANSWER(query::ResultSet)
KESTROVA_MONGO_PROCESS_ANSWER(introspect::DbSchema)
#undef KESTROVA_MONGO_PROCESS_ANSWER

bool write_frame(int socket, std::uint64_t id, std::string_view body) {
    // Refused before anything is sent, by the same limit read_frame applies. A frame can take
    // several sends, so callers sharing a socket must take turns, as ClientProcess does with
    // write_mutex_.
    if (body.size() > max_frame_body) return false;
    std::array<char, frame_head> head;
    for (int i = 0; i < 4; ++i) head[i] = static_cast<char>(body.size() >> (8 * i));
    for (int i = 0; i < 8; ++i) head[4 + i] = static_cast<char>(id >> (8 * i));
    // The const_cast is needed because iovec holds a plain pointer; sendmsg only reads through it.
    return send_whole(socket, {iovec{head.data(), head.size()}, iovec{const_cast<char*>(body.data()), body.size()}});
}

std::expected<Frame, FrameEnd> read_frame(int socket) {
    std::array<char, frame_head> head;
    // A stream that ends in the middle of a head is reported as closed, the same as one that ends
    // between two frames.
    if (!receive_whole(socket, head.data(), head.size())) return std::unexpected(FrameEnd::closed);
    const std::uint64_t length = little_endian(head.data(), 4);
    // The body is left unread, so the next bytes are not the start of a frame and the caller must
    // stop reading this socket.
    if (length > max_frame_body) return std::unexpected(FrameEnd::malformed);
    Frame frame{little_endian(head.data() + 4, 8), {}};
    try {
        while (frame.body.size() < length) {
            const std::size_t at = frame.body.size();
            // A body of 150000 bytes is read as 65536, 65536 and 18928. A length of 0 skips the
            // loop and gives an empty body.
            const std::size_t block = std::min<std::size_t>(length - at, frame_block);
            frame.body.resize(at + block);
            if (!receive_whole(socket, frame.body.data() + at, block)) return std::unexpected(FrameEnd::closed);
        }
    } catch (const std::bad_alloc&) {
        // Reported as malformed rather than closed, which makes reap_after kill the child at once
        // instead of giving it time to exit.
        return std::unexpected(FrameEnd::malformed);
    }
    return frame;
}

}  // namespace kestrova::db::mongo_process
