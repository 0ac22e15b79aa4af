// Planning and checking an insert into a game file, and making its patch, a
// piece at a time: memory beside the new data stays at a few pieces whatever
// the sizes of the data and of the game.
#include "failures.h"
#include "task_threads.h"

#include "zvkpack/room.h"

#include "zvkpack/format.h"
#include "zvkpack/pack.h"
#include "zvkpack/unpack.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace zvkpack::roundtrip {

using namespace detail;

namespace {

std::int64_t packed_limit(std::int64_t blocks) {
    return std::min<std::int64_t>(blocks * packed_block_max_nbytes + 1, int32_max);
}

// Storage for pieces, left as allocated: every byte is written before it is read.
std::unique_ptr<std::uint8_t[]> piece_storage(std::int64_t nbytes) {
    return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[static_cast<std::size_t>(nbytes)]);
}

// A block packed as the last bytes of a file unpacks whole only when its
// final position is stored: delta byte 31 non-zero. last_block holds the
// data's last block, zero-padded past last_nbytes.
bool last_block_whole_at_end(const std::uint8_t* last_block, std::int64_t last_nbytes) {
    const auto at = [&](std::int64_t i) -> std::uint8_t {
        return i < last_nbytes ? last_block[i] : 0;
    };
    return at(block_nbytes - 1) != at(block_nbytes - 1 - word_nbytes);
}

std::int64_t last_block_start(std::int64_t data_nbytes) {
    return (data_nbytes - 1) / block_nbytes * block_nbytes;
}

// The bytes of the game the old data is measured in.
std::int32_t old_region_nbytes(const region_view& game, std::int32_t blocks,
                               std::int32_t old_blocks) {
    return static_cast<std::int32_t>(
        std::min({game.nbytes, packed_limit(std::max(old_blocks, blocks)), int32_max}));
}

// The problems found before anything is packed.
std::optional<failure> check_insert_input(const region_view& game, std::int64_t data_nbytes,
                                          const insert_options& options) {
    if (const auto f = check_offset(game.offset, game.file_nbytes)) return *f;
    if (data_nbytes <= 0) return job(problem::nothing_to_insert);
    if (options.old_blocks && *options.old_blocks < 1) return job(problem::old_blocks_below_one);
    if (options.old_blocks) {
        if (auto f = check_old_blocks(*options.old_blocks)) return *f;
    }
    if (data_nbytes > int32_max) {
        failure f = too_large(problem::new_data_too_large);
        f.nbytes = data_nbytes;
        return f;
    }
    return std::nullopt;
}

// The packer's trailing byte counts against its 32-bit limit too.
std::optional<failure> check_packed_nbytes(std::int64_t data_nbytes, std::int64_t new_nbytes) {
    if (new_nbytes + 1 <= int32_max) return std::nullopt;
    failure f = too_large(problem::packed_too_large);
    f.nbytes = data_nbytes;
    return f;
}

// The block counts and the new packed size, before the old data is measured.
insert_fit sizes_of(std::int64_t data_nbytes, std::int64_t new_nbytes,
                    const insert_options& options) {
    insert_fit fit;
    fit.blocks = static_cast<std::int32_t>((data_nbytes + block_nbytes - 1) / block_nbytes);
    fit.old_blocks = static_cast<std::int32_t>(options.old_blocks.value_or(fit.blocks));
    fit.new_nbytes = new_nbytes;
    return fit;
}

// The fit check proper, on sizes already measured: what refuses the insert.
std::optional<failure> fit_refusal(const region_view& game, const insert_fit& fit,
                                   std::int32_t whole, bool last_block_whole,
                                   const insert_options& options) {
    if (whole < fit.old_blocks && !options.force) {
        failure f = job(problem::old_data_not_whole);
        f.offset = game.offset;
        f.count = fit.old_blocks;
        f.whole_blocks = whole;
        return f;
    }
    if (fit.new_nbytes > fit.old_nbytes && !options.force) {
        failure f = job(problem::new_data_longer);
        f.offset = game.offset;
        f.new_nbytes = fit.new_nbytes;
        f.old_nbytes = fit.old_nbytes;
        f.over_nbytes = fit.new_nbytes - fit.old_nbytes;
        return f;
    }
    const std::int64_t room = game.file_nbytes - game.offset;
    if (fit.new_nbytes > room) {
        failure f = job(problem::past_end_of_file);
        f.offset = game.offset;
        f.new_nbytes = fit.new_nbytes;
        f.old_nbytes = fit.old_nbytes;
        f.file_nbytes = game.file_nbytes;
        f.over_nbytes = fit.new_nbytes - room;
        return f;
    }
    if (fit.new_nbytes == room && !last_block_whole) {
        failure f = job(problem::last_block_cut_at_end);
        f.offset = game.offset;
        f.new_nbytes = fit.new_nbytes;
        f.old_nbytes = fit.old_nbytes;
        f.file_nbytes = game.file_nbytes;
        return f;
    }
    return std::nullopt;
}

bool is_all_zero(const std::uint8_t* block) {
    std::uint64_t words[block_nbytes / 8];
    std::memcpy(words, block, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) == 0;
}

// Whether 32-byte block `b` of the new data, the last one padded with zero
// bytes, equals `other`.
bool equals_data_block(const std::uint8_t* data, std::int64_t data_nbytes, std::int64_t b,
                       const std::uint8_t* other) {
    const std::int64_t at = b * block_nbytes;
    if (at + block_nbytes <= data_nbytes) return std::memcmp(data + at, other, block_nbytes) == 0;
    const auto n = static_cast<std::size_t>(data_nbytes - at);
    return std::memcmp(data + at, other, n) == 0 &&
           std::all_of(other + n, other + block_nbytes, [](std::uint8_t x) { return x == 0; });
}

// The same for `count` blocks from block `b` on, in one comparison.
bool equals_data_blocks(const std::uint8_t* data, std::int64_t data_nbytes, std::int64_t b,
                        std::int32_t count, const std::uint8_t* other) {
    const std::int64_t at = b * block_nbytes;
    const std::int64_t nbytes = std::int64_t{count} * block_nbytes;
    const auto n = static_cast<std::size_t>(std::min(nbytes, data_nbytes - at));
    return std::memcmp(data + at, other, n) == 0 &&
           std::all_of(other + n, other + nbytes, [](std::uint8_t x) { return x == 0; });
}

struct block_comparison {
    std::int32_t changed = 0;
    // Blocks that stay the same and hold a byte that is not zero. An all-zero
    // block equals an all-zero block at any offset, one byte off included
    // (zero padding packs to four zero flags wherever it is read), so only
    // these show that the offset is where the old data begins.
    std::int32_t same_with_data = 0;
};

// What the old data at the offset holds, measured in one walk of the region.
struct old_data_survey {
    std::int32_t whole = 0;      // whole blocks among the first old_blocks
    std::int32_t old_nbytes = 0; // packed bytes of the first old_blocks blocks
    // The new data's blocks against the old data's at their place; those the
    // old data does not hold whole differ.
    block_comparison compared;
};

// The game's bytes from the offset, region_nbytes of them, seen a window at a
// time. A window is asked for anew only when fewer bytes than a whole piece
// can take are left in it, so each byte is read about once.
struct region_windows {
    const window_reader& read;
    std::int64_t offset;
    std::int64_t region_nbytes;
    std::int64_t window_nbytes;
    std::optional<region_view> held; // from held_at on
    std::int64_t held_at = 0;

    // Whether the window held has the bytes from(pos, wanted) gives.
    bool holds(std::int64_t pos, std::int64_t wanted) const {
        return held && pos >= held_at &&
               pos + std::min(wanted, region_nbytes - pos) <= held_at + held->nbytes;
    }

    // The bytes from region position pos on, at least `wanted` of them unless
    // the region ends first; nothing when the reader failed. A view stays
    // valid until a call reads another window.
    std::optional<region_view> from(std::int64_t pos, std::int64_t wanted) {
        const std::int64_t rest = region_nbytes - pos;
        wanted = std::min(wanted, rest);
        if (!holds(pos, wanted)) {
            held = read(offset + pos, std::min(std::max(window_nbytes, wanted), rest));
            held_at = pos;
            if (!held || held->nbytes < wanted) return std::nullopt;
        }
        region_view v = *held;
        v.bytes += pos - held_at;
        v.nbytes = std::min(held_at + held->nbytes, region_nbytes) - pos;
        return v;
    }
};

// A piece of the old data, walked: its packed bytes and the blocks of it to
// compare with the new data's, then what the comparison found.
struct old_piece {
    const std::uint8_t* bytes = nullptr;
    std::int32_t nbytes = 0;
    std::int32_t first_block = 0;
    std::int32_t compared = 0;
    bool decoded = true;
    std::int32_t same = 0;
    std::int32_t same_with_data = 0;
};

void compare_old_piece(old_piece& p, const std::uint8_t* data, std::int64_t data_nbytes,
                       std::uint8_t* old) {
    if (p.compared == 0) return;
    if (unpack_decode_blocks(p.bytes, p.nbytes, p.compared, old) != p.compared) {
        p.decoded = false;
        return;
    }
    const bool all_same = equals_data_blocks(data, data_nbytes, p.first_block, p.compared, old);
    for (std::int32_t i = 0; i < p.compared; ++i) {
        const std::uint8_t* block = old + std::size_t{block_nbytes} * i;
        if (!all_same && !equals_data_block(data, data_nbytes, p.first_block + i, block)) continue;
        ++p.same;
        p.same_with_data += !is_all_zero(block);
    }
}

// Walks the old data for max(blocks, old_blocks) blocks, piece_blocks at a
// time: every piece but the region's last has a byte after each of its
// blocks, so they are whole, and the codec's walk of the rest of the region
// is the walk of the whole region from there on (packed blocks start where the
// one before ends and depend on nothing before them). The walk goes in turn;
// the pieces it has found are unpacked and compared in threads.
std::optional<old_data_survey> survey_old_data(region_windows& region, const std::uint8_t* data,
                                               std::int64_t data_nbytes, std::int32_t blocks,
                                               std::int32_t old_blocks, std::int32_t piece_blocks,
                                               std::int32_t threads) {
    old_data_survey s;
    const std::int32_t target = std::max(blocks, old_blocks);
    // Pieces of a small insert are as small as it: no call holds more than
    // its data needs.
    const std::int32_t piece_room_blocks = std::max(1, std::min(piece_blocks, target));
    std::vector<std::unique_ptr<std::uint8_t[]>> old;
    for (std::int32_t t = 0; t < threads; ++t)
        old.push_back(piece_storage(std::int64_t{piece_room_blocks} * block_nbytes));
    // A batch of a piece a thread is compared while the walk goes on into the
    // next, in the same window.
    std::vector<old_piece> batches[2];
    std::int32_t walking = 0;
    std::optional<task_threads> comparing; // batches[1 - walking]
    std::int32_t same = 0;
    bool comparable = true;
    const auto wait_for_comparing = [&] {
        if (!comparing) return;
        comparing->wait();
        comparing.reset();
        std::vector<old_piece>& compared = batches[1 - walking];
        for (const old_piece& p : compared) {
            comparable = comparable && p.decoded;
            same += p.same;
            s.compared.same_with_data += p.same_with_data;
        }
        compared.clear();
    };
    const auto compare_walked = [&] {
        wait_for_comparing();
        std::vector<old_piece>& walked = batches[walking];
        comparing.emplace(threads, static_cast<std::int32_t>(walked.size()),
                          [&walked, &old, data, data_nbytes](std::int32_t thread, std::int32_t i) {
                              compare_old_piece(walked[static_cast<std::size_t>(i)], data,
                                                data_nbytes,
                                                old[static_cast<std::size_t>(thread)].get());
                          });
        walking = 1 - walking;
    };
    std::int64_t pos = 0;
    std::int32_t b = 0;
    while (b < target && pos < region.region_nbytes) {
        std::int32_t k = std::min(target - b, piece_blocks);
        if (b < old_blocks) k = std::min(k, old_blocks - b);
        const std::int64_t piece_room = std::int64_t{k} * packed_block_max_nbytes + 1;
        if (static_cast<std::int32_t>(batches[walking].size()) == threads) compare_walked();
        if (!region.holds(pos, piece_room)) { // the views of both batches go
            compare_walked();
            wait_for_comparing();
        }
        const std::optional<region_view> in = region.from(pos, piece_room);
        if (!in) return std::nullopt;
        const bool at_end = pos + in->nbytes == region.region_nbytes;
        const auto in_nbytes = static_cast<std::int32_t>(std::min(in->nbytes, piece_room));
        const std::int32_t whole = at_end ? unpack_whole_blocks(in->bytes, in_nbytes, k) : k;
        const std::int32_t walked = unpack_extent(in->bytes, in_nbytes, k);
        if (b < old_blocks) {
            s.whole += std::min(whole, old_blocks - b);
            s.old_nbytes = static_cast<std::int32_t>(pos + walked);
        }
        old_piece p;
        p.bytes = in->bytes;
        p.nbytes = in_nbytes;
        p.first_block = b;
        p.compared = b < blocks ? std::min(whole, blocks - b) : 0;
        batches[walking].push_back(p);
        pos += walked;
        b += k;
        if (whole < k) break; // the region ends inside this piece
    }
    compare_walked();
    wait_for_comparing();
    if (!comparable) same = s.compared.same_with_data = 0;
    s.compared.changed = blocks - same;
    return s;
}

// The packed size of the data's blocks without the packer's trailing byte,
// measured in parts of whole blocks in threads (blocks pack on their own).
std::int64_t new_packed_nbytes(const std::uint8_t* data, std::int64_t data_nbytes,
                               std::int32_t threads) {
    const std::int64_t blocks = (data_nbytes + block_nbytes - 1) / block_nbytes;
    const std::int64_t part_nbytes = (blocks + threads - 1) / threads * block_nbytes;
    const auto parts = static_cast<std::int32_t>((data_nbytes + part_nbytes - 1) / part_nbytes);
    std::vector<std::int64_t> nbytes(static_cast<std::size_t>(parts));
    task_threads(threads, parts, [&](std::int32_t, std::int32_t i) {
        const std::int64_t at = i * part_nbytes;
        nbytes[static_cast<std::size_t>(i)] =
            pack_measure(data + at,
                         static_cast<std::int32_t>(std::min(part_nbytes, data_nbytes - at))) -
            1;
    }).wait();
    std::int64_t sum = 0;
    for (const std::int64_t n : nbytes) sum += n < 0 ? int32_max : n;
    return sum;
}

// The plan, its fit decided by fit_refusal() as fit_insert()'s is.
outcome<insert_plan> plan_from_region(region_windows& region, std::int64_t offset,
                                      std::int64_t file_nbytes, const std::uint8_t* data,
                                      std::int64_t data_nbytes, const insert_options& options,
                                      std::int32_t piece_blocks, std::int32_t threads) {
    region_view game;
    game.offset = offset;
    game.file_nbytes = file_nbytes;
    if (const auto f = check_insert_input(game, data_nbytes, options)) return *f;
    const std::int64_t new_nbytes = new_packed_nbytes(data, data_nbytes, threads);
    if (const auto f = check_packed_nbytes(data_nbytes, new_nbytes)) return *f;
    insert_fit fit = sizes_of(data_nbytes, new_nbytes, options);

    const std::int64_t available = region.region_nbytes;
    game.nbytes = available;
    region.region_nbytes = old_region_nbytes(game, fit.blocks, fit.old_blocks);
    const std::optional<old_data_survey> old = survey_old_data(
        region, data, data_nbytes, fit.blocks, fit.old_blocks, piece_blocks, threads);
    if (!old) return job(problem::window_unreadable);
    fit.old_nbytes = old->old_nbytes;
    const std::int64_t last = last_block_start(data_nbytes);
    if (const auto refused =
            fit_refusal(game, fit, old->whole,
                        last_block_whole_at_end(data + last, data_nbytes - last), options))
        return *refused;

    insert_plan plan;
    plan.offset = offset;
    plan.blocks = fit.blocks;
    plan.old_blocks = fit.old_blocks;
    plan.new_nbytes = static_cast<std::int32_t>(fit.new_nbytes);
    plan.old_nbytes = fit.old_nbytes;

    plan.left_over = std::max(plan.old_nbytes - plan.new_nbytes, 0);
    plan.fill = options.fill;
    plan.changed_blocks = old->compared.changed;
    plan.offset_doubtful = old->compared.changed > 0 && old->compared.same_with_data == 0;
    // The byte that will follow the new blocks: the first fill byte, else the
    // old byte there, which completes the last group when the check unpacks it.
    if (plan.fill && plan.left_over > 0) {
        plan.next_byte = plan.fill;
    } else if (plan.new_nbytes < available) {
        region.region_nbytes = available;
        const std::optional<region_view> next = region.from(plan.new_nbytes, 1);
        if (!next) return job(problem::window_unreadable);
        plan.next_byte = next->bytes[0];
    }
    return plan;
}

} // namespace

std::int64_t insert_region_nbytes(std::int64_t data_nbytes, const insert_options& options,
                                  std::int64_t offset, std::int64_t file_nbytes) {
    const std::int64_t left = std::max<std::int64_t>(file_nbytes - offset, 0);
    const std::int64_t blocks = std::max<std::int64_t>(data_nbytes, 0) / block_nbytes + 1;
    const std::int64_t old_blocks =
        std::clamp<std::int64_t>(options.old_blocks.value_or(0), 0, unpack_max_blocks);
    return std::min(left, packed_limit(std::max(blocks, old_blocks)));
}

std::int64_t insert_patch_nbytes(const insert_plan& plan) {
    return std::int64_t{plan.new_nbytes} + (plan.fill ? plan.left_over : 0);
}

outcome<insert_fit> fit_insert(const region_view& game, std::int64_t data_nbytes,
                               std::int64_t new_nbytes, const std::uint8_t* last_block,
                               const insert_options& options) {
    if (const auto f = check_insert_input(game, data_nbytes, options)) return *f;
    if (const auto f = check_packed_nbytes(data_nbytes, new_nbytes)) return *f;
    insert_fit fit = sizes_of(data_nbytes, new_nbytes, options);
    const std::int32_t region_nbytes = old_region_nbytes(game, fit.blocks, fit.old_blocks);
    const std::int32_t whole = unpack_whole_blocks(game.bytes, region_nbytes, fit.old_blocks);
    fit.old_nbytes = unpack_extent(game.bytes, region_nbytes, fit.old_blocks);
    fit.refusal = fit_refusal(
        game, fit, whole,
        last_block_whole_at_end(last_block, data_nbytes - last_block_start(data_nbytes)), options);
    return fit;
}

outcome<insert_plan> plan_insert_in_pieces(const window_reader& read, std::int64_t offset,
                                           std::int64_t file_nbytes, const std::uint8_t* data,
                                           std::int64_t data_nbytes, const insert_options& options,
                                           std::int32_t piece_blocks, std::int32_t threads) {
    piece_blocks = std::max(piece_blocks, 1);
    threads = std::max(threads, 1);
    region_windows region{read,
                          offset,
                          std::max<std::int64_t>(file_nbytes - offset, 0),
                          std::max(4, 2 * threads + 1) *
                              (std::int64_t{piece_blocks} * packed_block_max_nbytes + 1),
                          std::nullopt,
                          0};
    return plan_from_region(region, offset, file_nbytes, data, data_nbytes, options, piece_blocks,
                            threads);
}

namespace {

// A piece of the new data packed, in storage of its own.
struct packed_piece {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::int32_t nbytes = 0; // with the byte after it
    bool checked = false;
};

// Packs blocks [b, b + k) of the data into piece and checks them as they will
// stand in the file: what follows the piece's last block is the next piece,
// which changes nothing of a whole block, or after the last piece the byte
// the plan names, if any.
void pack_and_check_piece(const insert_plan& plan, const std::uint8_t* data,
                          std::int64_t data_nbytes, std::int32_t b, std::int32_t k,
                          packed_piece& piece, std::uint8_t* again) {
    const std::int64_t at = std::int64_t{b} * block_nbytes;
    const auto in_nbytes =
        static_cast<std::int32_t>(std::min(std::int64_t{k} * block_nbytes, data_nbytes - at));
    piece.nbytes = pack_measure(data + at, in_nbytes);
    pack_encode(data + at, in_nbytes, piece.bytes.get());
    const bool last = b + k == plan.blocks;
    std::int32_t check_nbytes = piece.nbytes;
    if (!last || plan.next_byte) {
        piece.bytes[static_cast<std::size_t>(piece.nbytes - 1)] =
            last ? *plan.next_byte : fill_value;
    } else {
        check_nbytes = piece.nbytes - 1;
    }
    piece.checked = unpack_decode_blocks(piece.bytes.get(), check_nbytes, k, again) == k &&
                    equals_data_blocks(data, data_nbytes, b, k, again);
}

} // namespace

std::optional<failure> write_insert_patch(const insert_plan& plan, const std::uint8_t* data,
                                          std::int64_t data_nbytes, const byte_sink& write,
                                          std::int32_t piece_blocks, std::int32_t threads) {
    piece_blocks = std::max(piece_blocks, 1);
    threads = std::max(threads, 1);
    failure check_failed;
    check_failed.kind = failure_kind::internal;
    check_failed.what = problem::check_failed;
    const std::int32_t piece_room_blocks = std::max(1, std::min(piece_blocks, plan.blocks));
    const std::int64_t piece_nbytes = std::int64_t{piece_room_blocks} * block_nbytes;
    const std::int32_t pieces = (plan.blocks + piece_blocks - 1) / piece_blocks;
    // Two batches of a piece a thread: one is written while the next is
    // packed and checked.
    std::vector<packed_piece> batches[2];
    for (auto& batch : batches) {
        batch.resize(static_cast<std::size_t>(std::min(threads, pieces)));
        for (packed_piece& p : batch)
            p.bytes = piece_storage(std::int64_t{piece_room_blocks} * packed_block_max_nbytes + 1);
    }
    std::vector<std::unique_ptr<std::uint8_t[]>> again;
    for (std::int32_t t = 0; t < threads; ++t) again.push_back(piece_storage(piece_nbytes));
    const auto batch_of = [&](std::int32_t first) {
        return [&, first](std::int32_t thread, std::int32_t i) {
            const std::int32_t b = (first + i) * piece_blocks;
            pack_and_check_piece(plan, data, data_nbytes, b,
                                 std::min(piece_blocks, plan.blocks - b),
                                 batches[(first / threads) % 2][static_cast<std::size_t>(i)],
                                 again[static_cast<std::size_t>(thread)].get());
        };
    };
    const auto batch_count = [&](std::int32_t first) {
        return std::clamp(pieces - first, 0, threads);
    };
    task_threads(threads, batch_count(0), batch_of(0)).wait();
    for (std::int32_t first = 0; first < pieces; first += threads) {
        task_threads next(threads, batch_count(first + threads), batch_of(first + threads));
        for (std::int32_t i = 0; i < batch_count(first); ++i) {
            const packed_piece& p = batches[(first / threads) % 2][static_cast<std::size_t>(i)];
            if (!p.checked) return check_failed;
            if (!write(p.bytes.get(), static_cast<std::size_t>(p.nbytes - 1))) return std::nullopt;
        }
    }
    if (!plan.fill || plan.left_over == 0) return std::nullopt;
    const auto fill_nbytes =
        static_cast<std::int32_t>(std::min<std::int64_t>(plan.left_over, piece_nbytes));
    std::memset(again[0].get(), *plan.fill, static_cast<std::size_t>(fill_nbytes));
    for (std::int32_t done = 0; done < plan.left_over; done += fill_nbytes) {
        const std::int32_t n = std::min(fill_nbytes, plan.left_over - done);
        if (!write(again[0].get(), static_cast<std::size_t>(n))) return std::nullopt;
    }
    return std::nullopt;
}

outcome<insert_plan> plan_insert(const region_view& game, const std::uint8_t* data,
                                 std::int64_t data_nbytes, const insert_options& options) {
    // The region in memory, one window of it all.
    const window_reader in_memory = [&game](std::int64_t offset, std::int64_t nbytes) {
        region_view v = game;
        v.bytes += offset - game.offset;
        v.nbytes = nbytes;
        v.offset = offset;
        return std::optional<region_view>(v);
    };
    region_windows region{in_memory,
                          game.offset,
                          std::max<std::int64_t>(game.nbytes, 0),
                          std::max<std::int64_t>(game.nbytes, 0),
                          std::nullopt,
                          0};
    outcome<insert_plan> p = plan_from_region(region, game.offset, game.file_nbytes, data,
                                              data_nbytes, options, insert_piece_blocks, 1);
    if (!p.ok()) return p;
    insert_plan& plan = p.value();
    plan.patch.reserve(static_cast<std::size_t>(insert_patch_nbytes(plan)));
    const byte_sink append = [&plan](const std::uint8_t* bytes, std::size_t nbytes) {
        plan.patch.insert(plan.patch.end(), bytes, bytes + nbytes);
        return true;
    };
    if (auto f = write_insert_patch(plan, data, data_nbytes, append, insert_piece_blocks))
        return *f;
    return p;
}

void apply_insert(std::uint8_t* bytes, std::int64_t nbytes, const insert_plan& plan,
                  std::int64_t at) {
    // The part of the patch, [plan.offset, plan.offset + patch size), that
    // falls in [at, at + nbytes).
    const std::int64_t patch_end = plan.offset + static_cast<std::int64_t>(plan.patch.size());
    const std::int64_t from = std::max(plan.offset, at);
    const std::int64_t to = std::min(patch_end, at + nbytes);
    if (to <= from) return;
    std::memcpy(bytes + (from - at), plan.patch.data() + (from - plan.offset),
                static_cast<std::size_t>(to - from));
}

} // namespace zvkpack::roundtrip
