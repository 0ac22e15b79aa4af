// The Python extension zvkpack._zvkpack: the round-trip library over
// bytes-like objects. The package's Python code (zvkpack/__init__.py) gives
// these functions their public names, keywords and docstrings.
//
// Inputs are read in place through the buffer protocol, never copied. Every
// check, size and message comes from the round-trip library; this file only
// turns Python arguments into its calls, allocates each result once, and
// turns its failures into exceptions. The work runs without the GIL when no
// input can change meanwhile (see input_buffer::immutable()): the library
// measures before it codes, and both passes must see the same bytes.
#include <pybind11/pybind11.h>

#include <zvkpack/format.h>
#include <zvkpack/png.h>
#include <zvkpack/rebuild.h>
#include <zvkpack/roundtrip.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <atomic>
#include <malloc.h>
#endif

#ifndef ZVKPACK_VERSION
#error "the build passes the project's version as ZVKPACK_VERSION"
#endif

namespace py = pybind11;
namespace rt = zvkpack::roundtrip;

namespace {

[[noreturn]] void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

// The names of this module's arguments, in the round-trip library's words.
rt::front_end_names python_names() {
    rt::front_end_names names;
    names.force = "force=True";
    names.old_blocks = "old_blocks=";
    names.min_blocks = "min_blocks=";
    names.any_alignment = "any_alignment=True";
    names.move = "zvkpack.build() and a manifest";
    names.palette = "the palette given";
    names.by_index = "pass by_index=True to read its indices as they are";
    names.warning.clear();
    names.read_picture = "read its tiles with zvkpack.png_to_tiles(data, palette) and give those";
    return names;
}

// The numbers of a failure that zvkpack.Error carries, for the problems
// that are about them; None for the others.
py::dict error_numbers(const rt::failure& f) {
    using rt::problem;
    const problem p = f.what;
    const bool at_offset = p == problem::offset_beyond_end || p == problem::rest_too_large ||
                           p == problem::unpacked_too_large || p == problem::too_few_whole_blocks ||
                           p == problem::no_whole_block || p == problem::may_take_too_much ||
                           p == problem::old_data_not_whole || p == problem::new_data_longer ||
                           p == problem::past_end_of_file || p == problem::last_block_cut_at_end;
    const bool whole = p == problem::too_few_whole_blocks || p == problem::no_whole_block ||
                       p == problem::old_data_not_whole;
    const bool sizes = p == problem::new_data_longer || p == problem::past_end_of_file ||
                       p == problem::last_block_cut_at_end;
    const auto number = [](bool applies, std::int64_t value) {
        return applies ? py::object(py::int_(value)) : py::object(py::none());
    };
    const bool at_pixel = p == problem::index_out_of_range || p == problem::entry_not_in_palette ||
                          p == problem::entry_twice_in_palette ||
                          p == problem::colour_not_in_palette || p == problem::pixel_not_opaque ||
                          p == problem::colour_twice_in_palette;
    py::dict numbers;
    numbers["x"] = number(at_pixel, f.x);
    numbers["y"] = number(at_pixel, f.y);
    numbers["offset"] = number(at_offset, f.offset);
    numbers["whole_blocks"] = number(whole, f.whole_blocks);
    numbers["new_nbytes"] = number(sizes, f.new_nbytes);
    numbers["old_nbytes"] = number(sizes, f.old_nbytes);
    return numbers;
}

// The library's failures as Python exceptions, in its words: a job that
// cannot be done is a zvkpack.Error (a ValueError) with the failure's
// numbers, a size past the format's limits an OverflowError, no memory a
// MemoryError, and a failed self-check (a fault in this module, never in
// the inputs) a RuntimeError.
[[noreturn]] void raise_failure(const rt::failure& failure) {
    const std::string text = rt::message(failure, python_names());
    if (failure.what == rt::problem::no_memory) raise(PyExc_MemoryError, text);
    switch (failure.kind) {
    case rt::failure_kind::job: {
        const py::object error_type = py::module_::import("zvkpack").attr("Error");
        const py::object error = error_type(text, **error_numbers(failure));
        PyErr_SetObject(error_type.ptr(), error.ptr());
        throw py::error_already_set();
    }
    case rt::failure_kind::too_large:
        raise(PyExc_OverflowError, text);
    case rt::failure_kind::internal:
        break;
    }
    raise(PyExc_RuntimeError, text);
}

template <typename T> T value_or_raise(rt::outcome<T>&& outcome) {
    if (!outcome.ok()) raise_failure(outcome.error());
    return std::move(outcome.value());
}

// Whether the memory behind `object` cannot change while a call runs without
// the GIL: only that of bytes and of a read-only mmap, also seen through
// memoryviews. A read-only memoryview of a bytearray can change, and so can
// that of subclasses (which may export other memory) and of any exporter
// this module does not know.
bool memory_is_immutable(PyObject* object) {
    while (PyMemoryView_Check(object)) {
        object = PyMemoryView_GET_BASE(object);
        if (object == nullptr) return false;
    }
    if (PyBytes_CheckExact(object)) return true;
    const py::object mmap_type = py::module_::import("mmap").attr("mmap");
    if (Py_TYPE(object) != reinterpret_cast<PyTypeObject*>(mmap_type.ptr())) return false;
    Py_buffer writable;
    if (PyObject_GetBuffer(object, &writable, PyBUF_WRITABLE) == 0) {
        PyBuffer_Release(&writable);
        return false;
    }
    PyErr_Clear();
    return true;
}

// A contiguous byte view of any object with the buffer protocol, held for one
// call. Non-contiguous buffers are refused by their exporter (BufferError).
class input_buffer {
  public:
    explicit input_buffer(py::handle object, int flags = PyBUF_SIMPLE) {
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
        try {
            immutable_ = memory_is_immutable(object.ptr());
        } catch (...) {
            PyBuffer_Release(&view_);
            throw;
        }
    }
    input_buffer(const input_buffer&) = delete;
    input_buffer& operator=(const input_buffer&) = delete;
    ~input_buffer() { PyBuffer_Release(&view_); }

    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::uint8_t* writable_bytes() const { return static_cast<std::uint8_t*>(view_.buf); }
    std::int64_t nbytes() const { return view_.len; }
    bool immutable() const { return immutable_; }

    // The buffer from `offset` on, as the library sees a file from an offset.
    // An offset outside the buffer gives an empty view, which the library
    // refuses with its message.
    rt::region_view from(std::int64_t offset) const {
        if (offset < 0 || offset > nbytes()) return {bytes(), 0, offset, nbytes()};
        return {bytes() + offset, nbytes() - offset, offset, nbytes()};
    }

  private:
    Py_buffer view_{};
    bool immutable_ = false;
};

// Runs `work` without the GIL when none of its inputs can change meanwhile,
// and returns what it returns. `work` must not touch Python objects.
template <typename Work> auto run_unlocked_if(bool inputs_immutable, Work work) {
    if (inputs_immutable) {
        py::gil_scoped_release unlocked;
        return work();
    }
    return work();
}

// Asks for huge pages under the whole 2 MiB pages of a large buffer not yet
// touched: faulting a big result in 4 KiB pages one by one costs as much as
// unpacking it. The tools write their output a chunk at a time from one small
// buffer and need none.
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

// glibc gives every block of more than 32 MiB fresh pages from the system
// and hands them back when it is freed, so each large result was faulted in
// anew, at a third of the speed of one that reuses memory (blocks up to
// 32 MiB are kept for reuse once one was freed). Blocks as large as the
// largest result so far are kept too, by the rule glibc follows up to
// 32 MiB: the mmap threshold just above that size, the trim threshold twice
// it. The settings are the process's own, so the largest size set is kept
// once for the process.
void keep_freed_blocks_of([[maybe_unused]] std::int64_t nbytes) {
#if defined(__GLIBC__)
    constexpr std::int64_t glibc_kept_max = std::int64_t{32} << 20;
    constexpr std::int64_t kept_max = std::int64_t{512} << 20;
    static std::atomic<std::int64_t> largest_kept{glibc_kept_max};
    if (nbytes <= largest_kept.load() || nbytes > kept_max) return;
    largest_kept.store(nbytes);
    const std::int64_t threshold = nbytes + (std::int64_t{1} << 20);
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * threshold));
#endif
}

std::uint8_t* bytes_data(PyObject* bytes) {
    return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes));
}

// A new bytes object of out_nbytes bytes, content not yet set; null with
// the Python error set when there is no memory for it.
PyObject* new_bytes_object(std::int64_t out_nbytes) {
    keep_freed_blocks_of(out_nbytes);
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(out_nbytes));
    if (out != nullptr) prefer_huge_pages(bytes_data(out), out_nbytes);
    return out;
}

// The result of a library call that makes bytes: one bytes object of the
// exact size, made when the library asks for it. The library may run
// without the GIL; the allocator takes it to make the object.
class bytes_result {
  public:
    bytes_result() = default;
    bytes_result(const bytes_result&) = delete;
    bytes_result& operator=(const bytes_result&) = delete;

    rt::byte_allocator allocator(bool gil_released) {
        return [this, gil_released](std::size_t nbytes) -> std::uint8_t* {
            if (gil_released) {
                py::gil_scoped_acquire locked;
                return make(nbytes);
            }
            return make(nbytes);
        };
    }

    // The bytes object made (the library has filled it), or b"" for none.
    py::bytes take() {
        if (object_ == nullptr) return py::bytes();
        return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
    }
    ~bytes_result() { Py_XDECREF(object_); } // only after a failure, with the GIL

  private:
    std::uint8_t* make(std::size_t nbytes) {
        object_ = new_bytes_object(static_cast<std::int64_t>(nbytes));
        if (object_ == nullptr) {
            PyErr_Clear(); // the library's no_memory failure says it
            return nullptr;
        }
        return bytes_data(object_);
    }

    PyObject* object_ = nullptr;
};

// An int argument, or None when `optional`. Python ints that do not fit 64
// bits raise OverflowError here; every range is checked by the library.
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
        raise(PyExc_OverflowError, std::string(name) + "=" + text + " is out of range");
    }
    return static_cast<std::int64_t>(result);
}

// An offset into a buffer: from 0 on (the library refuses one past the end).
std::int64_t offset_argument(py::handle offset) {
    const std::int64_t value = *int_argument(offset, "offset", false);
    if (value < 0) {
        rt::failure negative;
        negative.what = rt::problem::count_below_minimum;
        negative.argument = "offset";
        negative.count = 0;
        raise_failure(negative);
    }
    return value;
}

// The amount unpack() and extent() are asked for.
rt::amount amount_argument(py::handle blocks, py::handle nbytes) {
    const auto block_count = int_argument(blocks, "blocks", true);
    const auto byte_count = int_argument(nbytes, "nbytes", true);
    if (block_count && byte_count) {
        // Only this front end takes both counts at once; the library words it.
        rt::failure both;
        both.what = rt::problem::two_amounts;
        both.argument = "blocks=";
        both.text = "nbytes=";
        raise_failure(both);
    }
    if (block_count) return {rt::amount::unit::blocks, *block_count};
    if (byte_count) return {rt::amount::unit::bytes, *byte_count};
    return {};
}

// ---- pack, unpack, extent ------------------------------------------------------

py::bytes pack(py::handle data) {
    const input_buffer in(data);
    bytes_result out;
    const auto allocate = out.allocator(in.immutable());
    value_or_raise(run_unlocked_if(
        in.immutable(), [&] { return rt::pack_into(in.bytes(), in.nbytes(), allocate); }));
    return out.take();
}

py::object unpack(py::handle data, py::handle offset, py::handle blocks, py::handle nbytes,
                  bool with_extent) {
    const input_buffer in(data);
    const rt::region_view region = in.from(offset_argument(offset));
    const rt::amount amount = amount_argument(blocks, nbytes);
    bytes_result out;
    const auto allocate = out.allocator(in.immutable());
    const rt::unpack_result done = value_or_raise(
        run_unlocked_if(in.immutable(), [&] { return rt::unpack_into(region, amount, allocate); }));
    if (!with_extent) return out.take();
    return py::make_tuple(out.take(), done.packed_nbytes);
}

std::int64_t extent(py::handle data, py::handle offset, py::handle blocks, py::handle nbytes) {
    const input_buffer in(data);
    const rt::region_view region = in.from(offset_argument(offset));
    const rt::amount amount = amount_argument(blocks, nbytes);
    return value_or_raise(
               run_unlocked_if(in.immutable(), [&] { return rt::extent(region, amount); }))
        .packed_nbytes;
}

// ---- find, insert ----------------------------------------------------------------

py::list find(py::handle game, py::handle dump, py::handle min_blocks, bool any_alignment,
              bool best) {
    const input_buffer game_in(game);
    const input_buffer dump_in(dump);
    const rt::find_options options{*int_argument(min_blocks, "min_blocks", false), any_alignment};
    const std::vector<rt::match> found =
        value_or_raise(run_unlocked_if(game_in.immutable() && dump_in.immutable(), [&] {
            return rt::find(game_in.bytes(), game_in.nbytes(), dump_in.bytes(), dump_in.nbytes(),
                            options);
        }));
    py::list matches;
    for (const rt::match& m : best ? rt::best_first(found) : found) {
        const rt::match s = rt::shorter_reading(m);
        matches.append(py::make_tuple(m.game_offset, m.first_block, m.blocks, m.dump_offset,
                                      s.game_offset, s.first_block, s.blocks, s.dump_offset));
    }
    return matches;
}

std::optional<std::uint8_t> fill_argument(py::handle fill) {
    const auto value = int_argument(fill, "fill", true);
    if (!value) return std::nullopt;
    if (*value < 0 || *value > 255) {
        rt::failure not_a_byte;
        not_a_byte.what = rt::problem::byte_out_of_range;
        not_a_byte.argument = "fill=";
        not_a_byte.count = *value;
        raise_failure(not_a_byte);
    }
    return static_cast<std::uint8_t>(*value);
}

// What insert() does with its plan.
enum class insert_mode { copy = 0, in_place = 1, dry_run = 2 };

py::tuple plan_fields(const rt::insert_plan& plan) {
    return py::make_tuple(plan.offset, plan.blocks, plan.old_blocks, plan.new_nbytes,
                          plan.old_nbytes, plan.left_over,
                          plan.fill ? py::object(py::int_(*plan.fill)) : py::object(py::none()),
                          plan.changed_blocks, plan.offset_doubtful);
}

// The plan's fields, the library's warning for it (or None) and the new
// image (or None where nothing was copied).
py::tuple insert_result(const rt::insert_plan& plan, py::object image) {
    const std::optional<std::string> warning = rt::insert_warning(plan, python_names());
    return py::make_tuple(plan_fields(plan),
                          warning ? py::object(py::str(*warning)) : py::object(py::none()),
                          std::move(image));
}

py::object insert(py::handle game, py::handle offset, py::handle data, py::handle old_blocks,
                  py::handle fill, bool force, int mode_number) {
    const auto mode = static_cast<insert_mode>(mode_number);
    const input_buffer game_in(game, mode == insert_mode::in_place ? PyBUF_WRITABLE : PyBUF_SIMPLE);
    const input_buffer data_in(data);
    const std::int64_t at = offset_argument(offset);
    const rt::insert_options options{int_argument(old_blocks, "old_blocks", true),
                                     fill_argument(fill), force};
    if (const auto picture = rt::png_given_as_tiles(data_in.bytes(), data_in.nbytes(), "", ""))
        raise_failure(*picture);

    const rt::insert_plan plan =
        value_or_raise(run_unlocked_if(game_in.immutable() && data_in.immutable(), [&] {
            return rt::plan_insert(game_in.from(at), data_in.bytes(), data_in.nbytes(), options);
        }));
    switch (mode) {
    case insert_mode::dry_run:
        return insert_result(plan, py::none());
    case insert_mode::in_place:
        // The buffer is writable, so the GIL was kept: it is as planned.
        rt::apply_insert(game_in.writable_bytes(), game_in.nbytes(), plan);
        return insert_result(plan, py::none());
    case insert_mode::copy:
        break;
    }
    PyObject* const image = new_bytes_object(game_in.nbytes());
    if (image == nullptr) throw py::error_already_set();
    py::bytes out = py::reinterpret_steal<py::bytes>(image);
    run_unlocked_if(game_in.immutable(), [&] {
        std::memcpy(bytes_data(image), game_in.bytes(), static_cast<std::size_t>(game_in.nbytes()));
        rt::apply_insert(bytes_data(image), game_in.nbytes(), plan);
    });
    return insert_result(plan, std::move(out));
}

// ---- builds from a manifest, patches ------------------------------------------

namespace rb = zvkpack::rebuild;

py::dict set_fields(const rb::set_report& s) {
    py::dict d;
    d["name"] = s.name;
    d["old_offset"] = s.old_offset;
    d["new_offset"] = s.new_offset;
    d["moved"] = s.moved;
    d["new_nbytes"] = s.new_nbytes;
    d["old_nbytes"] = s.old_nbytes;
    d["blocks"] = s.blocks;
    d["changed_blocks"] = s.changed_blocks;
    d["pointers"] = s.pointers;
    d["pointers_changed"] = s.pointers_changed;
    return d;
}

py::dict build(const std::string& manifest_path, bool dry_run, py::handle output, py::handle bps,
               py::handle ips) {
    rb::build_options o;
    o.dry_run = dry_run;
    const auto path_or_none = [](py::handle h) {
        return h.is_none() ? std::nullopt : std::optional<std::string>(py::str(h));
    };
    o.output = path_or_none(output);
    o.bps = path_or_none(bps);
    o.ips = path_or_none(ips);
    // Files only: nothing Python can change meanwhile.
    auto built = [&] {
        py::gil_scoped_release unlocked;
        return rb::build(manifest_path, o);
    }();
    const rb::build_summary& s = value_or_raise(std::move(built));
    py::list sets;
    for (const rb::set_report& set : s.result.sets) sets.append(set_fields(set));
    py::list emptied;
    for (const rb::byte_range& r : s.result.emptied) emptied.append(py::make_tuple(r.start, r.end));
    py::list notes;
    for (const rt::failure& n : s.notes) notes.append(rt::message(n, python_names()));
    py::dict d;
    d["sets"] = sets;
    d["emptied"] = emptied;
    d["fill"] = s.result.fill;
    d["base"] = s.base_path;
    d["base_nbytes"] = s.base_nbytes;
    d["base_crc32"] = s.base_crc32;
    d["base_sha1"] = s.base_sha1;
    d["output"] = s.output_path;
    d["output_nbytes"] = static_cast<std::int64_t>(s.result.game.size());
    d["output_crc32"] = s.output_crc32;
    d["output_sha1"] = s.output_sha1;
    d["written"] = s.written;
    d["notes"] = notes;
    return d;
}

py::bytes bytes_of(const std::vector<std::uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

py::bytes make_patch(py::handle old_data, py::handle new_data, const std::string& format) {
    const input_buffer a(old_data);
    const input_buffer b(new_data);
    if (format != "bps" && format != "ips") {
        rt::failure f;
        f.what = rt::problem::not_a_patch_format;
        f.argument = "format=";
        f.text = format;
        raise_failure(f);
    }
    const auto f = format == "bps" ? rb::patch_format::bps : rb::patch_format::ips;
    return bytes_of(value_or_raise(run_unlocked_if(a.immutable() && b.immutable(), [&] {
        return rb::make_patch(a.bytes(), a.nbytes(), b.bytes(), b.nbytes(), f);
    })));
}

py::bytes apply_patch(py::handle game, py::handle patch) {
    const input_buffer g(game);
    const input_buffer p(patch);
    auto r = run_unlocked_if(g.immutable() && p.immutable(), [&] {
        return rb::apply_patch(g.bytes(), g.nbytes(), p.bytes(), p.nbytes());
    });
    if (!r.ok()) {
        rt::failure f = r.error();
        f.file = "patch";
        f.other_file = "game";
        raise_failure(f);
    }
    return bytes_of(r.value());
}

// ---- pictures ------------------------------------------------------------------

// A palette argument: None, or a sequence of (r, g, b) tuples of 0..255.
std::optional<rt::palette> palette_argument(py::handle colours) {
    if (colours.is_none()) return std::nullopt;
    rt::palette p;
    for (const py::handle c : py::reinterpret_borrow<py::sequence>(colours)) {
        const auto rgb = py::reinterpret_borrow<py::sequence>(c);
        if (rgb.size() != 3) raise(PyExc_TypeError, "a colour of the palette must be (r, g, b)");
        std::uint8_t v[3];
        for (std::size_t k = 0; k < 3; k++) {
            const std::int64_t n = *int_argument(rgb[k], "a colour's channel", false);
            if (n < 0 || n > 255) {
                rt::failure f;
                f.what = rt::problem::not_a_byte;
                f.argument = "a colour's channel";
                f.text = std::to_string(n);
                raise_failure(f);
            }
            v[k] = static_cast<std::uint8_t>(n);
        }
        p.push_back({v[0], v[1], v[2]});
    }
    return p;
}

rt::nibble_order nibbles_argument(const std::string& text) {
    if (const auto n = rt::parse_nibble_order(text)) return *n;
    rt::failure f;
    f.what = rt::problem::not_a_nibble_order;
    f.argument = "nibbles=";
    f.text = text;
    raise_failure(f);
}

// arrange= and order= of the picture functions: None (the default of the
// function, or of the picture's chunk), or "WxH" and "row" or "column".
std::optional<rt::arrangement> sprite_argument(py::handle arrange) {
    if (arrange.is_none()) return std::nullopt;
    return value_or_raise(rt::parse_sprite_size("arrange=", py::cast<std::string>(arrange)));
}

std::optional<rt::sprite_order> order_argument(py::handle order) {
    if (order.is_none()) return std::nullopt;
    return value_or_raise(rt::parse_sprite_order("order=", py::cast<std::string>(order)));
}

// The arrangement of a sheet written: the sprite's size and order as given,
// else plain tiles.
rt::arrangement arrangement_argument(py::handle arrange, py::handle order) {
    rt::arrangement a = sprite_argument(arrange).value_or(rt::arrangement{});
    a.order = order_argument(order).value_or(rt::sprite_order::row);
    return a;
}

std::int32_t columns_argument(py::handle columns) {
    const std::int64_t n = *int_argument(columns, "columns", false);
    if (n < 1 || n > INT32_MAX) {
        rt::failure f;
        f.what = rt::problem::count_below_minimum;
        f.argument = "columns=";
        f.count = 1;
        if (n > INT32_MAX) {
            f.what = rt::problem::count_past_limit;
            f.text = std::to_string(n);
            f.count = INT32_MAX;
        }
        raise_failure(f);
    }
    return static_cast<std::int32_t>(n);
}

py::bytes tiles_to_png(py::handle tiles, py::handle colours, py::handle columns,
                       const std::string& nibbles, py::handle arrange, py::handle order,
                       py::handle offset) {
    const input_buffer in(tiles);
    rt::sheet_layout layout;
    if (!offset.is_none()) layout.offset = offset_argument(offset);
    layout.columns = columns_argument(columns);
    layout.nibbles = nibbles_argument(nibbles);
    layout.arrange = arrangement_argument(arrange, order);
    if (const auto bad = rt::check_arrangement(layout.columns, layout.arrange, "columns="))
        raise_failure(*bad);
    const auto p = palette_argument(colours);
    return bytes_of(value_or_raise(run_unlocked_if(in.immutable(), [&] {
        return rt::tiles_to_png(in.bytes(), in.nbytes(), p ? *p : rt::grey_palette(), layout);
    })));
}

// The tiles and, where the palette was matched by colour, the note.
py::tuple png_to_tiles(py::handle png, py::handle colours, bool by_index, py::handle columns,
                       py::handle nibbles, py::handle tiles, py::handle arrange, py::handle order) {
    const input_buffer in(png);
    rt::picture_read_options o;
    o.colours = palette_argument(colours);
    o.by_index = by_index;
    if (!columns.is_none()) o.columns = columns_argument(columns);
    if (!nibbles.is_none()) o.nibbles = nibbles_argument(py::cast<std::string>(nibbles));
    o.sprite = sprite_argument(arrange);
    o.order = order_argument(order);
    o.tiles = int_argument(tiles, "tiles", true);
    o.columns_argument = "columns=";
    const auto read = value_or_raise(run_unlocked_if(
        in.immutable(), [&] { return rt::png_to_tiles(in.bytes(), in.nbytes(), o); }));
    const auto note = rt::reading_note(read, python_names());
    return py::make_tuple(bytes_of(read.tiles), note ? py::object(py::str(*note)) : py::none());
}

py::list read_palette(py::handle data, py::handle format) {
    const input_buffer in(data);
    std::optional<rt::palette_format> f;
    if (!format.is_none()) {
        const std::string key = py::cast<std::string>(format);
        f = rt::parse_palette_format(key);
        if (!f) {
            rt::failure bad;
            bad.what = rt::problem::not_a_palette_format;
            bad.argument = "format=";
            bad.text = key;
            raise_failure(bad);
        }
    }
    py::list out;
    for (const rt::rgb& c : value_or_raise(rt::read_palette(in.bytes(), in.nbytes(), f)))
        out.append(py::make_tuple(c.r, c.g, c.b));
    return out;
}

py::tuple tiles_to_indices(py::handle tiles, py::handle columns, const std::string& nibbles,
                           py::handle arrange, py::handle order) {
    const input_buffer in(tiles);
    const std::int32_t c = columns_argument(columns);
    const rt::nibble_order n = nibbles_argument(nibbles);
    const rt::arrangement a = arrangement_argument(arrange, order);
    const auto sheet = value_or_raise(run_unlocked_if(in.immutable(), [&] {
        return rt::tiles_to_indices(in.bytes(), in.nbytes(), c, n, a, "columns=");
    }));
    return py::make_tuple(sheet.width, sheet.height, bytes_of(sheet.indices));
}

// The inverse of tiles_to_indices, by the rules of a picture read by index.
py::bytes indices_to_tiles(py::handle indices, py::handle width, py::handle tiles,
                           const std::string& nibbles, py::handle arrange, py::handle order) {
    const input_buffer in(indices);
    rt::picture pic;
    pic.width = *int_argument(width, "width", false);
    if (pic.width <= 0 || in.nbytes() % pic.width != 0) {
        rt::failure f;
        f.what = rt::problem::picture_not_in_tiles;
        f.width = pic.width;
        f.height = pic.width > 0 ? in.nbytes() / pic.width : 0;
        raise_failure(f);
    }
    pic.height = in.nbytes() / pic.width;
    pic.indexed = true;
    pic.indices.assign(in.bytes(), in.bytes() + in.nbytes());
    rt::picture_read_options o;
    o.by_index = true;
    o.columns = static_cast<std::int32_t>(pic.width / rt::tile_side);
    if (o.columns < 1) o.columns = 1;
    o.nibbles = nibbles_argument(nibbles);
    const rt::arrangement a = arrangement_argument(arrange, order);
    o.sprite = a;
    o.order = a.order;
    o.columns_argument = "width / 8";
    o.tiles = int_argument(tiles, "tiles", true);
    return bytes_of(value_or_raise(rt::picture_to_tiles(pic, o)).tiles);
}

} // namespace

// The package's __init__.py documents each function under its public name.
PYBIND11_MODULE(_zvkpack, m) {
    m.doc() = "The round-trip library over bytes-like objects; import zvkpack instead.";
    m.attr("VERSION") = ZVKPACK_VERSION;
    m.attr("BLOCK_NBYTES") = zvkpack::block_nbytes;
    m.attr("FILL_VALUE") = zvkpack::fill_value;
    m.def("pack", &pack);
    m.def("unpack", &unpack);
    m.def("extent", &extent);
    m.def("find", &find);
    m.def("insert", &insert);
    m.def("build", &build);
    m.def("make_patch", &make_patch);
    m.def("apply_patch", &apply_patch);
    m.def("tiles_to_png", &tiles_to_png);
    m.def("png_to_tiles", &png_to_tiles);
    m.def("read_palette", &read_palette);
    m.def("tiles_to_indices", &tiles_to_indices);
    m.def("indices_to_tiles", &indices_to_tiles);
}
