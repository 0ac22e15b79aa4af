// The Python extension zvkpack._zvkpack: the codec and zvk's round trip over
// bytes-like objects.
//
// Inputs are read in place through the buffer protocol, never copied. Results
// the codec can write directly (pack, unpack) are bytes objects allocated at
// their measured size and filled by the codec; everything that can fail also
// goes through the round-trip library zvk is built on, so every failure is
// zvk's, with zvk's message. The work runs without the GIL when every input is
// read-only; a writable input (bytearray, a writable mmap) keeps the GIL, so
// no other Python thread can change it between the measuring and the coding
// pass, which must see the same bytes.
#include <pybind11/pybind11.h>

#include <zvkpack/format.h>
#include <zvkpack/pack.h>
#include <zvkpack/roundtrip.h>
#include <zvkpack/unpack.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace py = pybind11;
namespace rt = zvkpack::roundtrip;

namespace {

constexpr std::int64_t int32_limit = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// The names of this module's arguments, in the round-trip library's words.
const rt::front_end_names& python_names() {
    static const rt::front_end_names names = [] {
        rt::front_end_names n;
        n.force = "force=True";
        n.old_blocks = "old_blocks=";
        n.min_blocks = "min_blocks=";
        n.any_alignment = "any_alignment=True";
        return n;
    }();
    return names;
}

// zvk's failures as Python exceptions: a job that cannot be done is a
// ValueError, a size past the format's limits an OverflowError, and a failed
// self-check (a fault in this module, never in the inputs) a RuntimeError.
[[noreturn]] void raise_failure(const rt::failure& failure) {
    switch (failure.kind) {
    case rt::failure_kind::job:
        raise(PyExc_ValueError, rt::message(failure, python_names()));
    case rt::failure_kind::too_large:
        raise(PyExc_OverflowError, rt::message(failure, python_names()));
    case rt::failure_kind::internal:
        break;
    }
    raise(PyExc_RuntimeError, rt::message(failure, python_names()));
}

template <typename T> T value_or_raise(rt::outcome<T>&& outcome) {
    if (!outcome.ok()) raise_failure(outcome.error());
    return std::move(outcome.value());
}

// A contiguous byte view of any object with the buffer protocol, held for one
// call. Non-contiguous buffers are refused by their exporter (BufferError).
class input_buffer {
  public:
    explicit input_buffer(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    input_buffer(const input_buffer&) = delete;
    input_buffer& operator=(const input_buffer&) = delete;
    ~input_buffer() { PyBuffer_Release(&view_); }

    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::int64_t nbytes() const { return view_.len; }
    // A size the codec functions take (they count in int32).
    bool codec_sized() const { return view_.len <= int32_limit; }
    std::int32_t codec_nbytes() const { return static_cast<std::int32_t>(view_.len); }
    bool read_only() const { return view_.readonly != 0; }

    // The whole buffer as a file region from offset 0, as zvk sees a file.
    rt::region_view whole() const { return {bytes(), nbytes(), 0, nbytes()}; }

    // The buffer from `offset` on; an offset outside it gives an empty view,
    // which the round-trip functions refuse with zvk's message.
    rt::region_view from(std::int64_t offset) const {
        if (offset < 0 || offset > nbytes()) return {bytes(), 0, offset, nbytes()};
        return {bytes() + offset, nbytes() - offset, offset, nbytes()};
    }

  private:
    Py_buffer view_{};
};

// Runs `work` without the GIL when none of its inputs can change meanwhile,
// and returns what it returns. `work` must not touch Python objects.
template <typename Work> auto run_unlocked_if(bool inputs_read_only, Work work) {
    if (inputs_read_only) {
        py::gil_scoped_release unlocked;
        return work();
    }
    return work();
}

// Asks for huge pages under the whole 2 MiB pages of a large buffer not yet
// touched: faulting a big result in 4 KiB pages one by one costs more than
// the codec itself.
void prefer_huge_pages([[maybe_unused]] std::uint8_t* bytes, [[maybe_unused]] std::int64_t nbytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
    if (nbytes < static_cast<std::int64_t>(2 * huge_page)) return;
    const auto start = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t first = (start + huge_page - 1) / huge_page * huge_page;
    const std::uintptr_t end =
        (start + static_cast<std::uintptr_t>(nbytes)) / huge_page * huge_page;
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

// A new bytes object of out_nbytes bytes, content not yet set.
py::bytes new_bytes(std::int64_t out_nbytes) {
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(out_nbytes));
    if (out == nullptr) throw py::error_already_set();
    prefer_huge_pages(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out)), out_nbytes);
    return py::reinterpret_steal<py::bytes>(out);
}

std::uint8_t* bytes_data(py::bytes& out) {
    return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out.ptr()));
}

py::bytes bytes_from(const std::vector<std::uint8_t>& data) {
    py::bytes out = new_bytes(static_cast<std::int64_t>(data.size()));
    if (!data.empty()) std::memcpy(bytes_data(out), data.data(), data.size());
    return out;
}

// Shortens a bytes object nobody else holds yet.
void shorten(py::bytes& out, std::int64_t out_nbytes) {
    PyObject* object = out.release().ptr();
    if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(out_nbytes)) != 0) {
        throw py::error_already_set();
    }
    out = py::reinterpret_steal<py::bytes>(object);
}

// An int argument, or None when `optional`. Python ints that do not fit 64
// bits raise OverflowError here; every other range is checked where the count
// is used, with zvk's messages.
std::optional<std::int64_t> int_argument(py::handle value, const char* name, bool optional) {
    if (optional && value.is_none()) return std::nullopt;
    if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s must be an int%s, not %.100s", name,
                     optional ? " or None" : "", Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int past_int64 = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &past_int64);
    if (result == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (past_int64 != 0) {
        const std::string text = py::str(number);
        raise(PyExc_OverflowError, std::string(name) + " " + text + " is out of range");
    }
    return static_cast<std::int64_t>(result);
}

// ---- pack --------------------------------------------------------------------

py::bytes pack(py::handle data) {
    const input_buffer in(data);
    const std::int32_t out_nbytes =
        in.codec_sized() ? zvkpack::pack_measure(in.bytes(), in.codec_nbytes()) : -1;
    if (out_nbytes < 0) return bytes_from(value_or_raise(rt::pack(in.bytes(), in.nbytes())));

    py::bytes out = new_bytes(out_nbytes);
    std::uint8_t* out_bytes = bytes_data(out);
    out_bytes[out_nbytes - 1] = zvkpack::fill_value;
    run_unlocked_if(in.read_only(),
                    [&] { zvkpack::pack_encode(in.bytes(), in.codec_nbytes(), out_bytes); });
    return out;
}

// ---- unpack ------------------------------------------------------------------

// Everything, decoded straight into the result.
std::optional<py::bytes> unpack_everything_directly(const input_buffer& in) {
    const std::int32_t out_nbytes =
        in.codec_sized() ? zvkpack::unpack_measure(in.bytes(), in.codec_nbytes()) : -1;
    if (out_nbytes < 0) return std::nullopt;
    py::bytes out = new_bytes(out_nbytes);
    std::uint8_t* out_bytes = bytes_data(out);
    run_unlocked_if(in.read_only(),
                    [&] { zvkpack::unpack_decode(in.bytes(), in.codec_nbytes(), out_bytes); });
    return out;
}

// Exactly `blocks` whole blocks (cut to out_nbytes), decoded straight into the
// result; nothing when the data does not hold them or the sizes are out of
// the codec's range. Only the front of the input that zvk would read for
// `amount` is looked at, so a buffer past the 32-bit sizes works too.
std::optional<py::bytes> unpack_blocks_directly(const input_buffer& in, const rt::amount& amount,
                                                std::int64_t blocks, std::int64_t out_nbytes) {
    if (blocks < 0 || blocks > zvkpack::unpack_max_blocks) return std::nullopt;
    const std::int64_t needed =
        std::min(in.nbytes(), rt::unpack_region_nbytes(amount, 0, in.nbytes()));
    if (needed > int32_limit) return std::nullopt;
    const auto in_nbytes = static_cast<std::int32_t>(needed);
    const auto block_count = static_cast<std::int32_t>(blocks);
    const std::int32_t whole = run_unlocked_if(in.read_only(), [&] {
        return zvkpack::unpack_whole_blocks(in.bytes(), in_nbytes, block_count);
    });
    if (whole < block_count) return std::nullopt;

    py::bytes out = new_bytes(blocks * zvkpack::block_nbytes);
    std::uint8_t* out_bytes = bytes_data(out);
    const std::int32_t decoded = run_unlocked_if(in.read_only(), [&] {
        return zvkpack::unpack_decode_blocks(in.bytes(), in_nbytes, block_count, out_bytes);
    });
    if (decoded != block_count) return std::nullopt;
    if (out_nbytes < blocks * zvkpack::block_nbytes) shorten(out, out_nbytes);
    return out;
}

py::bytes unpack(py::handle data, py::handle blocks, py::handle nbytes) {
    const input_buffer in(data);
    const auto block_count = int_argument(blocks, "blocks", true);
    const auto byte_count = int_argument(nbytes, "nbytes", true);
    if (block_count && byte_count) raise(PyExc_ValueError, "give blocks or nbytes, not both");

    rt::amount amount;
    std::optional<py::bytes> out;
    if (block_count) {
        amount = {rt::amount::unit::blocks, *block_count};
        out =
            unpack_blocks_directly(in, amount, *block_count, *block_count * zvkpack::block_nbytes);
    } else if (byte_count) {
        amount = {rt::amount::unit::bytes, *byte_count};
        if (*byte_count >= 0 && *byte_count <= int32_limit) {
            const std::int64_t whole_blocks =
                (*byte_count + zvkpack::block_nbytes - 1) / zvkpack::block_nbytes;
            out = unpack_blocks_directly(in, amount, whole_blocks, *byte_count);
        }
    } else {
        out = unpack_everything_directly(in);
    }
    if (out) return std::move(*out);
    // Not done directly: zvk gives the failure. For a count, its extent fails
    // as its unpack does, without first allocating the output asked for.
    const rt::region_view region = in.whole();
    if (amount.what != rt::amount::unit::everything) {
        const auto measured = rt::extent(region, amount);
        if (!measured.ok()) raise_failure(measured.error());
    }
    return bytes_from(value_or_raise(rt::unpack(region, amount)));
}

// ---- extent, find, insert ----------------------------------------------------

std::int64_t extent(py::handle data, py::handle blocks) {
    const input_buffer in(data);
    const rt::amount amount{rt::amount::unit::blocks, *int_argument(blocks, "blocks", false)};
    return value_or_raise(
               run_unlocked_if(in.read_only(), [&] { return rt::extent(in.whole(), amount); }))
        .packed_nbytes;
}

py::list find(py::handle game, py::handle dump, py::handle min_blocks, bool any_alignment) {
    const input_buffer game_in(game);
    const input_buffer dump_in(dump);
    const rt::find_options options{*int_argument(min_blocks, "min_blocks", false), any_alignment};
    const std::vector<rt::match> found =
        value_or_raise(run_unlocked_if(game_in.read_only() && dump_in.read_only(), [&] {
            return rt::find(game_in.bytes(), game_in.nbytes(), dump_in.bytes(), dump_in.nbytes(),
                            options);
        }));
    py::list matches;
    for (const rt::match& m : found) {
        matches.append(py::make_tuple(m.game_offset, m.first_block, m.blocks, m.dump_offset));
    }
    return matches;
}

std::optional<std::uint8_t> fill_argument(py::handle fill) {
    const auto value = int_argument(fill, "fill", true);
    if (!value) return std::nullopt;
    if (*value < 0 || *value > 255) {
        raise(PyExc_ValueError, "fill " + std::to_string(*value) +
                                    " is not a byte value; give one from 0 to 255 (0xFF)");
    }
    return static_cast<std::uint8_t>(*value);
}

py::bytes insert(py::handle game, py::handle offset, py::handle data, py::handle old_blocks,
                 py::handle fill, bool force) {
    const input_buffer game_in(game);
    const input_buffer data_in(data);
    const std::int64_t at = *int_argument(offset, "offset", false);
    const rt::insert_options options{int_argument(old_blocks, "old_blocks", true),
                                     fill_argument(fill), force};

    const rt::insert_plan plan =
        value_or_raise(run_unlocked_if(game_in.read_only() && data_in.read_only(), [&] {
            return rt::plan_insert(game_in.from(at), data_in.bytes(), data_in.nbytes(), options);
        }));

    py::bytes out = new_bytes(game_in.nbytes());
    std::uint8_t* out_bytes = bytes_data(out);
    run_unlocked_if(game_in.read_only(), [&] {
        std::memcpy(out_bytes, game_in.bytes(), static_cast<std::size_t>(game_in.nbytes()));
        rt::apply_insert(out_bytes, game_in.nbytes(), plan);
    });
    return out;
}

} // namespace

PYBIND11_MODULE(_zvkpack, m) {
    // Each docstring starts with its signature in the form inspect.signature() reads.
    py::options options;
    options.disable_function_signatures();
    m.doc() = "The zvkpack codec and zvk's round trip over bytes-like objects; import zvkpack.";

    m.attr("BLOCK_NBYTES") = zvkpack::block_nbytes;
    m.attr("FILL_VALUE") = zvkpack::fill_value;

    m.def("pack", &pack, py::arg("data"), R"(pack(data)
--

Pack bytes into the "Non-zero-bytes + XOR" form: the same bytes as
`zvkpack FILE` and `zvk pack FILE` write for a file holding `data`: every
32-byte block, the last one padded with zero bytes, then the trailing
byte 0x7D.

Raises OverflowError when `data` or the result would pass 2**31 - 1 bytes.)");

    m.def("unpack", &unpack, py::arg("data"), py::kw_only(), py::arg("blocks") = py::none(),
          py::arg("nbytes") = py::none(), R"(unpack(data, *, blocks=None, nbytes=None)
--

Unpack packed bytes from the start of `data`, as `zvk unpack` does. To unpack
at an offset of a game file, pass memoryview(game)[offset:] (no copy).

Without `blocks` or `nbytes` everything in `data` is decoded, as
`zvkpack FILE OFFSET` does to the end of the file: every byte after a complete
packed block starts another block of 32 bytes. `blocks=N` gives exactly N
blocks (32 * N bytes), `nbytes=N` the first N unpacked bytes; the packed data
may go on after them, and the last block is complete even when its last group
ends in zero bytes.

Raises ValueError when both are given, a count is negative, or `data` holds
fewer whole blocks than asked for (the message says how many it holds);
OverflowError when a count or the result would pass 2**31 - 1 bytes.)");

    m.def("extent", &extent, py::arg("data"), py::arg("blocks"), R"(extent(data, blocks)
--

How many bytes of packed `data` its first `blocks` blocks take, counted from
its first byte: also the offset of the first byte after them, relative to the
start of `data`. As `zvk extent`.

Raises ValueError when `blocks` is negative or `data` holds fewer whole
blocks; OverflowError for counts past the format's 32-bit limits.)");

    m.def("_find", &find, py::arg("game"), py::arg("dump"), py::arg("min_blocks"),
          py::arg("any_alignment"),
          "_find(game, dump, min_blocks, any_alignment)\n--\n\n"
          "Matches as (offset, first_block, blocks, dump_offset) tuples; see zvkpack.find.");

    m.def("insert", &insert, py::arg("game"), py::arg("offset"), py::arg("data"), py::kw_only(),
          py::arg("old_blocks") = py::none(), py::arg("fill") = py::none(),
          py::arg("force") = false,
          R"(insert(game, offset, data, *, old_blocks=None, fill=None, force=False)
--

The new content of a game file with `data` packed and written at `offset`, as
`zvk insert GAME OFFSET FILE` would leave the file; `game` itself is not
changed. Only the packed blocks are written, not the packer's trailing byte.

The old packed data at `offset` is measured for as many blocks as `data` has
(ceil(len(data) / 32)), or `old_blocks`; new packed data longer than that is
refused unless `force` (which still never writes past the end of `game`).
Bytes of the old data that the new data does not cover stay as they were, or
are set to `fill`. The result is checked by unpacking it again before it is
returned.

Raises ValueError when the data does not fit or an argument is wrong, with
zvk's message; OverflowError for sizes past the format's 32-bit limits.)");
}
