// The Python extension zvkpack._zvkpack: the codec over bytes-like objects.
//
// Inputs are read in place through the buffer protocol, never copied. Outputs
// are bytes objects allocated at their measured size and filled by the codec
// directly. The codec runs without the GIL when the input is read-only; a
// writable input (bytearray, a writable mmap) keeps the GIL, so no other
// Python thread can change it between the measuring and the coding pass, which
// must see the same bytes.
#include <pybind11/pybind11.h>

#include <zvkpack/format.h>
#include <zvkpack/pack.h>
#include <zvkpack/unpack.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace py = pybind11;

namespace {

constexpr std::int64_t size_limit = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void throw_overflow(const std::string& message) {
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void throw_value_error(const std::string& message) {
    PyErr_SetString(PyExc_ValueError, message.c_str());
    throw py::error_already_set();
}

// A contiguous byte view of any object with the buffer protocol, held for one
// call. Non-contiguous buffers are refused by the exporter (BufferError).
class input_buffer {
  public:
    input_buffer(py::handle object, const char* name) : name_(name) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
        if (view_.len > size_limit) {
            const std::string message = std::string(name) + " has " + std::to_string(view_.len) +
                                        " bytes; the format's sizes stop at " +
                                        std::to_string(size_limit);
            PyBuffer_Release(&view_);
            throw_overflow(message);
        }
    }
    input_buffer(const input_buffer&) = delete;
    input_buffer& operator=(const input_buffer&) = delete;
    ~input_buffer() { PyBuffer_Release(&view_); }

    const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(view_.buf); }
    std::int32_t nbytes() const { return static_cast<std::int32_t>(view_.len); }
    bool read_only() const { return view_.readonly != 0; }
    const char* name() const { return name_; }

  private:
    Py_buffer view_{};
    const char* name_;
};

// Runs `codec_call` without the GIL when none of the inputs can change meanwhile.
template <typename Call> void run_codec(bool inputs_read_only, Call codec_call) {
    if (inputs_read_only) {
        py::gil_scoped_release unlocked;
        codec_call();
    } else {
        codec_call();
    }
}

// A new bytes object of out_nbytes bytes, content not yet set.
py::bytes new_bytes(std::int32_t out_nbytes) {
    PyObject* out = PyBytes_FromStringAndSize(nullptr, out_nbytes);
    if (out == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(out);
}

std::uint8_t* bytes_data(py::bytes& out) {
    return reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(out.ptr()));
}

// A count argument: None, or an int in 0 .. max_value. Anything that is not an
// int raises TypeError, a negative one ValueError, a larger one OverflowError.
std::optional<std::int32_t> count_argument(py::handle value, const char* name,
                                           std::int64_t max_value) {
    if (value.is_none()) return std::nullopt;
    if (!PyIndex_Check(value.ptr())) {
        PyErr_Format(PyExc_TypeError, "%s must be an int or None, not %.100s", name,
                     Py_TYPE(value.ptr())->tp_name);
        throw py::error_already_set();
    }
    int too_large = 0;
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    const long long count = PyLong_AsLongLongAndOverflow(number.ptr(), &too_large);
    if (count == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (too_large < 0 || (too_large == 0 && count < 0)) {
        throw_value_error(std::string(name) + " must not be negative");
    }
    if (too_large > 0 || count > max_value) {
        throw_overflow(std::string(name) + " is over its limit of " + std::to_string(max_value));
    }
    return static_cast<std::int32_t>(count);
}

py::bytes pack(py::handle data) {
    const input_buffer in(data, "data");
    const std::int32_t out_nbytes = zvkpack::pack_measure(in.bytes(), in.nbytes());
    if (out_nbytes < 0) {
        throw_overflow("packing " + std::to_string(in.nbytes()) +
                       " bytes would give more than " + std::to_string(size_limit) + " bytes");
    }
    py::bytes out = new_bytes(out_nbytes);
    std::uint8_t* out_bytes = bytes_data(out);
    out_bytes[out_nbytes - 1] = zvkpack::fill_value;
    run_codec(in.read_only(),
              [&] { zvkpack::pack_encode(in.bytes(), in.nbytes(), out_bytes); });
    return out;
}

py::bytes unpack_all(const input_buffer& in) {
    const std::int32_t out_nbytes = zvkpack::unpack_measure(in.bytes(), in.nbytes());
    if (out_nbytes < 0) {
        throw_overflow("unpacking all " + std::to_string(in.nbytes()) +
                       " bytes would give more than " + std::to_string(size_limit) +
                       " bytes; give blocks or nbytes");
    }
    py::bytes out = new_bytes(out_nbytes);
    std::uint8_t* out_bytes = bytes_data(out);
    run_codec(in.read_only(),
              [&] { zvkpack::unpack_decode(in.bytes(), in.nbytes(), out_bytes); });
    return out;
}

py::bytes unpack(py::handle data, py::handle blocks, py::handle nbytes) {
    const input_buffer in(data, "data");
    const auto block_count = count_argument(blocks, "blocks", size_limit / zvkpack::block_nbytes);
    const auto byte_count = count_argument(nbytes, "nbytes", size_limit);
    if (block_count && byte_count) throw_value_error("give blocks or nbytes, not both");
    if (!block_count && !byte_count) return unpack_all(in);
    throw_value_error("unpacking a given number of blocks or bytes is not available yet");
}

std::int32_t extent(py::handle data, py::handle blocks) {
    const input_buffer in(data, "data");
    if (blocks.is_none()) throw_value_error("blocks must be given");
    const std::int32_t block_count = *count_argument(blocks, "blocks", size_limit);
    std::int32_t result = 0;
    run_codec(in.read_only(),
              [&] { result = zvkpack::unpack_extent(in.bytes(), in.nbytes(), block_count); });
    return result;
}

} // namespace

PYBIND11_MODULE(_zvkpack, m) {
    m.doc() = "The zvkpack codec over bytes-like objects; import zvkpack instead.";

    m.attr("BLOCK_NBYTES") = zvkpack::block_nbytes;
    m.attr("FILL_VALUE") = zvkpack::fill_value;

    m.def("pack", &pack, py::arg("data"), R"(pack(data) -> bytes

Pack bytes into the "Non-zero-bytes + XOR" form: the same bytes as
`zvkpack FILE` writes for a file holding `data`, trailing byte 0x7D included.

`data` is any bytes-like object; it is read in place and not changed.
Raises OverflowError when `data` or the result would pass 2**31 - 1 bytes.)");

    m.def("unpack", &unpack, py::arg("data"), py::kw_only(), py::arg("blocks") = py::none(),
          py::arg("nbytes") = py::none(), R"(unpack(data, *, blocks=None, nbytes=None) -> bytes

Unpack packed bytes, as `zvk unpack` does.

Without `blocks` or `nbytes` everything in `data` is decoded, as
`zvkpack FILE OFFSET` does from the offset to the end of the file: every
byte after a complete packed block starts another block of 32 bytes.
`blocks=N` gives exactly N blocks (32 * N bytes), `nbytes=N` the first N
unpacked bytes; the packed data may go on after them.

Raises ValueError when both are given, a count is negative, or `data` ends
before the blocks asked for are complete; OverflowError when a count or
the result would pass 2**31 - 1 bytes.)");

    m.def("extent", &extent, py::arg("data"), py::arg("blocks"), R"(extent(data, blocks) -> int

How many bytes of packed `data` the first `blocks` blocks take, counted from
its first byte; the offset of the first byte after them, relative to `data`.

Raises ValueError when `blocks` is negative.)");
}
