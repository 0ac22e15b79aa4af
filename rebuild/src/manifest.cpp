// Reading a build's manifest with toml++: every key checked for its type and
// range, and every refusal naming the line and the key.
#include "zvkpack/rebuild.h"

#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <filesystem>
#include <functional>
#include <map>

namespace zvkpack::rebuild {

namespace {

// What a check of one value gives: nothing, or the failure.
using refusal = std::optional<rt::failure>;

// The reader of one manifest: its name, for the failures.
struct reader {
    const std::string& name;

    rt::failure at(rt::problem p, const toml::source_region& where, const std::string& key) const {
        rt::failure f;
        f.what = p;
        f.file = name;
        f.line = static_cast<std::int64_t>(where.begin.line);
        f.argument = key;
        return f;
    }

    // Keys of `table` outside `known` are refused (a typo would else be
    // ignored without a word).
    refusal only_known(const toml::table& table, const std::string& prefix,
                       std::initializer_list<std::string_view> known) const {
        for (auto&& [key, node] : table) {
            bool found = false;
            for (std::string_view k : known) found = found || key.str() == k;
            if (!found)
                return at(rt::problem::manifest_key_unknown, key.source(),
                          prefix + std::string(key.str()));
        }
        return std::nullopt;
    }

    refusal wrong_type(const toml::node& node, const std::string& key,
                       const char* toml_type) const {
        rt::failure f = at(rt::problem::manifest_wrong_type, node.source(), key);
        f.text = toml_type;
        return f;
    }

    refusal string_of(const toml::node& node, const std::string& key, std::string& into) const {
        const auto v = node.value<std::string>();
        if (!node.is_string() || !v) return wrong_type(node, key, "string");
        into = *v;
        return std::nullopt;
    }

    refusal number_of(const toml::node& node, const std::string& key, std::int64_t least,
                      std::int64_t most, std::int64_t& into) const {
        if (!node.is_integer()) return wrong_type(node, key, "integer");
        const std::int64_t v = *node.value<std::int64_t>();
        if (v < least || v > most) {
            rt::failure f = at(rt::problem::manifest_out_of_range, node.source(), key);
            f.count = least;
            f.nbytes = most;
            return f;
        }
        into = v;
        return std::nullopt;
    }

    refusal byte_of(const toml::node& node, const std::string& key, std::uint8_t& into) const {
        std::int64_t v = 0;
        if (auto f = number_of(node, key, 0, 255, v)) return f;
        into = static_cast<std::uint8_t>(v);
        return std::nullopt;
    }
};

constexpr std::int64_t largest_offset = std::numeric_limits<std::int64_t>::max() / 2;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string lower_case(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

refusal read_game(const reader& r, const toml::table& root, manifest& m) {
    const toml::node* game_node = root.get("game");
    if (game_node == nullptr) {
        toml::source_region top;
        top.begin.line = 1;
        return r.at(rt::problem::manifest_key_missing, top, "[game]");
    }
    const toml::table* game = game_node->as_table();
    if (game == nullptr) return r.wrong_type(*game_node, "game", "table");
    if (auto f = r.only_known(*game, "game.", {"base", "sha1", "output", "fill"})) return f;
    for (const char* key : {"base", "output"})
        if (game->get(key) == nullptr)
            return r.at(rt::problem::manifest_key_missing, game->source(),
                        std::string("game.") + key);
    if (auto f = r.string_of(*game->get("base"), "game.base", m.base)) return f;
    if (auto f = r.string_of(*game->get("output"), "game.output", m.output)) return f;
    if (const toml::node* sha1 = game->get("sha1")) {
        std::string text;
        if (auto f = r.string_of(*sha1, "game.sha1", text)) return f;
        bool hex = text.size() == 40;
        for (char c : text) hex = hex && is_hex_digit(c);
        if (!hex) return r.at(rt::problem::manifest_bad_sha1, sha1->source(), "game.sha1");
        m.sha1 = lower_case(text);
    }
    if (const toml::node* fill = game->get("fill")) {
        if (auto f = r.byte_of(*fill, "game.fill", m.fill)) return f;
    }
    return std::nullopt;
}

refusal read_free(const reader& r, const toml::table& root, manifest& m) {
    const toml::node* free_node = root.get("free");
    if (free_node == nullptr) return std::nullopt;
    const toml::table* free = free_node->as_table();
    if (free == nullptr) return r.wrong_type(*free_node, "free", "table");
    if (auto f = r.only_known(*free, "free.", {"ranges", "byte", "min"})) return f;
    if (const toml::node* ranges_node = free->get("ranges")) {
        const toml::array* ranges = ranges_node->as_array();
        if (ranges == nullptr) return r.wrong_type(*ranges_node, "free.ranges", "array");
        for (const toml::node& pair_node : *ranges) {
            const toml::array* pair = pair_node.as_array();
            if (pair == nullptr || pair->size() != 2)
                return r.at(rt::problem::manifest_bad_range, pair_node.source(), "free.ranges");
            byte_range range;
            if (auto f = r.number_of(*pair->get(0), "free.ranges", 0, largest_offset, range.start))
                return f;
            if (auto f = r.number_of(*pair->get(1), "free.ranges", 0, largest_offset, range.end))
                return f;
            if (range.start >= range.end)
                return r.at(rt::problem::manifest_bad_range, pair_node.source(), "free.ranges");
            m.free_ranges.push_back(range);
        }
    }
    if (const toml::node* byte = free->get("byte")) {
        std::uint8_t value = 0;
        if (auto f = r.byte_of(*byte, "free.byte", value)) return f;
        m.free_byte = value;
    }
    if (const toml::node* min = free->get("min")) {
        if (auto f = r.number_of(*min, "free.min", 1, largest_offset, m.free_min)) return f;
    }
    return std::nullopt;
}

std::optional<pointer_format> format_named(const std::string& name) {
    static const std::pair<const char*, pointer_format> names[] = {
        {"le16", pointer_format::le16}, {"le24", pointer_format::le24},
        {"le32", pointer_format::le32}, {"be16", pointer_format::be16},
        {"be24", pointer_format::be24}, {"be32", pointer_format::be32},
    };
    for (const auto& [n, format] : names)
        if (name == n) return format;
    return std::nullopt;
}

refusal read_pointer(const reader& r, const toml::node& node, set_entry& set) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return r.wrong_type(node, "set.pointers", "table");
    if (auto f = r.only_known(*table, "set.pointers.", {"at", "format", "base"})) return f;
    for (const char* key : {"at", "format"})
        if (table->get(key) == nullptr)
            return r.at(rt::problem::manifest_key_missing, table->source(),
                        std::string("set.pointers.") + key);
    pointer p;
    if (auto f = r.number_of(*table->get("at"), "set.pointers.at", 0, largest_offset, p.at))
        return f;
    std::string format;
    if (auto f = r.string_of(*table->get("format"), "set.pointers.format", format)) return f;
    const std::optional<pointer_format> known = format_named(format);
    if (!known)
        return r.at(rt::problem::manifest_bad_format, table->get("format")->source(),
                    "set.pointers.format");
    p.format = *known;
    if (const toml::node* base = table->get("base")) {
        if (auto f =
                r.number_of(*base, "set.pointers.base", -largest_offset, largest_offset, p.base))
            return f;
    }
    set.pointers.push_back(p);
    return std::nullopt;
}

// The keys of a set whose file is a picture.
refusal read_picture_keys(const reader& r, const toml::table& table, set_entry& set) {
    if (const toml::node* palette = table.get("palette")) {
        std::string path;
        if (auto f = r.string_of(*palette, "set.palette", path)) return f;
        set.palette = path;
        if (table.get("palette_at") != nullptr) {
            rt::failure f = r.at(rt::problem::manifest_both_keys, palette->source(), "set.palette");
            f.text = "set.palette_at";
            return f;
        }
    }
    if (const toml::node* at = table.get("palette_at")) {
        std::int64_t offset = 0;
        if (auto f = r.number_of(*at, "set.palette_at", 0, largest_offset, offset)) return f;
        set.palette_at = offset;
    }
    if (const toml::node* columns = table.get("columns")) {
        std::int64_t n = 0;
        if (auto f = r.number_of(*columns, "set.columns", 1, 1 << 16, n)) return f;
        set.columns = static_cast<std::int32_t>(n);
    }
    if (const toml::node* by_index = table.get("by_index")) {
        const auto v = by_index->value<bool>();
        if (!by_index->is_boolean() || !v)
            return r.wrong_type(*by_index, "set.by_index", "boolean");
        set.by_index = *v;
    }
    if (const toml::node* nibbles = table.get("nibbles")) {
        std::string text;
        if (auto f = r.string_of(*nibbles, "set.nibbles", text)) return f;
        set.nibbles = rt::parse_nibble_order(text);
        if (!set.nibbles)
            return r.at(rt::problem::manifest_bad_nibbles, nibbles->source(), "set.nibbles");
    }
    return std::nullopt;
}

refusal read_set(const reader& r, const toml::node& node, set_entry& set) {
    const toml::table* table = node.as_table();
    if (table == nullptr) return r.wrong_type(node, "set", "table");
    set.line = static_cast<std::int64_t>(table->source().begin.line);
    if (auto f = r.only_known(*table, "set.",
                              {"name", "offset", "blocks", "file", "pointers", "palette",
                               "palette_at", "columns", "nibbles", "by_index"}))
        return f;
    for (const char* key : {"name", "offset", "file"})
        if (table->get(key) == nullptr)
            return r.at(rt::problem::manifest_key_missing, table->source(),
                        std::string("set.") + key);
    if (auto f = r.string_of(*table->get("name"), "set.name", set.name)) return f;
    if (auto f = r.number_of(*table->get("offset"), "set.offset", 0, largest_offset, set.offset))
        return f;
    if (auto f = r.string_of(*table->get("file"), "set.file", set.file)) return f;
    if (const toml::node* blocks = table->get("blocks")) {
        std::int64_t n = 0;
        if (auto f = r.number_of(*blocks, "set.blocks", 1, rt::max_blocks, n)) return f;
        set.blocks = n;
    }
    if (auto f = read_picture_keys(r, *table, set)) return f;
    if (const toml::node* pointers_node = table->get("pointers")) {
        const toml::array* pointers = pointers_node->as_array();
        if (pointers == nullptr) return r.wrong_type(*pointers_node, "set.pointers", "array");
        for (const toml::node& p : *pointers)
            if (auto f = read_pointer(r, p, set)) return f;
    }
    return std::nullopt;
}

refusal read_sets(const reader& r, const toml::table& root, manifest& m) {
    const toml::node* sets_node = root.get("set");
    if (sets_node == nullptr) return std::nullopt;
    const toml::array* sets = sets_node->as_array();
    if (sets == nullptr) return r.wrong_type(*sets_node, "set", "array");
    std::map<std::string, std::int64_t> lines_of_names;
    for (const toml::node& node : *sets) {
        set_entry set;
        if (auto f = read_set(r, node, set)) return f;
        const auto [first, fresh] = lines_of_names.emplace(set.name, set.line);
        if (!fresh) {
            rt::failure f = r.at(rt::problem::manifest_same_name,
                                 node.as_table()->get("name")->source(), "set.name");
            f.text = set.name;
            f.count = first->second;
            return f;
        }
        m.sets.push_back(std::move(set));
    }
    return std::nullopt;
}

} // namespace

rt::outcome<manifest> parse_manifest(std::string_view text, const std::string& name) {
    const reader r{name};
    toml::parse_result parsed = toml::parse(text, name);
    if (!parsed) {
        rt::failure f = r.at(rt::problem::manifest_not_toml, parsed.error().source(), "");
        f.text = std::string(parsed.error().description());
        return f;
    }
    const toml::table& root = parsed.table();
    if (auto f = r.only_known(root, "", {"game", "free", "set"})) return *f;
    manifest m;
    if (auto f = read_game(r, root, m)) return *f;
    if (auto f = read_free(r, root, m)) return *f;
    if (auto f = read_sets(r, root, m)) return *f;
    return m;
}

bool is_picture_file(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = lower_case(path.substr(path.size() - 4));
    return tail == ".png";
}

std::string path_beside(const std::string& manifest_path, const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path p(std::u8string(path.begin(), path.end()));
    if (p.is_absolute()) return path;
    const fs::path dir =
        fs::path(std::u8string(manifest_path.begin(), manifest_path.end())).parent_path();
    const std::u8string joined = (dir / p).u8string();
    return std::string(joined.begin(), joined.end());
}

} // namespace zvkpack::rebuild
