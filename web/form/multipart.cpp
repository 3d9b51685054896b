#include "web/form/multipart.h"

#include <algorithm>

#include "web/form/client_file_name.h"
#include "web/form/multipart_headers.h"
#include "web/form/multipart_reader.h"

namespace web::multipart {

namespace {

Error too_large() {
    return Error(std::string(message_too_large));
}

/// What reading content into memory within an allowance found.
struct Bounded {
    Error err;
    bool over = false; ///< more content than the allowance: `next` holds the first byte beyond it
    char next = 0;
};

/// The capacity that a buffer bound to at most max bytes grows to from cap. Every capacity but the
/// last is at most half of max, so growing (the old block and the copy side by side) never holds more
/// than max bytes at once: content of 32 MiB needs 32 MiB, not 64.
size_t next_capacity(size_t cap, size_t max) {
    size_t next = std::max<size_t>(64 * 1024, 2 * cap);
    return next > max / 2 ? max : next;
}

/// Reads the part's content into out until its end or until out holds max bytes, then tells whether a
/// byte follows.
Bounded read_bounded(PartReader& reader, int64_t max, std::string& out) {
    const auto limit = static_cast<size_t>(std::max<int64_t>(max, 0));
    for (;;) {
        if (out.size() == limit) {
            // At the allowance: one byte more tells whether the content goes beyond it.
            char next = 0;
            ReadResult r = reader.read(std::span<char>(&next, 1));
            if (r.n == 1)
                return {{}, true, next};
            return {r.err.is_eof() ? Error() : r.err};
        }
        PartReader::ContentView v = reader.read_view(limit - out.size());
        if (!v.bytes.empty()) {
            if (out.size() + v.bytes.size() > out.capacity())
                out.reserve(next_capacity(out.capacity(), limit));
            out.append(v.bytes);
        }
        if (v.err)
            return {v.err.is_eof() ? Error() : v.err};
    }
}

/// Copies the rest of the part's content, from the byte already read, to the temporary file in pieces
/// of at most copy_piece_size, written straight from the reader's buffer.
Error copy_rest(PartReader& reader, TempFile& file, char first) {
    if (Error err = file.write(std::string_view(&first, 1)))
        return err;
    for (;;) {
        PartReader::ContentView v = reader.read_view(copy_piece_size);
        if (!v.bytes.empty()) {
            if (Error err = file.write(v.bytes))
                return err;
        }
        if (v.err)
            return v.err.is_eof() ? Error() : v.err;
    }
}

} // namespace

FormResult read_form(http::BodyReader& body, std::string boundary, int64_t max_memory,
                     const std::string& temp_dir) {
    PartReader reader(body, std::move(boundary));
    auto form = std::make_unique<Form>();
    // Returning a failure drops the form, and the temporary file with it.
    auto fail = [](Error err) { return FormResult{nullptr, std::move(err)}; };

    int64_t file_allowance = max_memory;
    int64_t memory_allowance = max_memory + extra_form_memory;
    int64_t parts_left = max_parts;
    int64_t lines_left = max_header_lines;
    int64_t parts_in_temp = 0;

    for (;;) {
        PartReader::NextPart next = reader.next_part(memory_allowance, lines_left);
        if (next.err)
            return fail(next.err);
        if (next.next == PartReader::Next::end)
            break;
        if (is_quoted_printable(next.header)) {
            next.header.del("Content-Transfer-Encoding");
            reader.decode_quoted_printable();
        }
        if (parts_left <= 0)
            return fail(too_large());
        --parts_left;

        PartNames names = part_names(next.header);
        if (names.name.empty())
            continue; // dropped when the next part is looked for
        memory_allowance -= static_cast<int64_t>(names.name.size()) + name_overhead;
        if (memory_allowance < 0)
            return fail(too_large());

        if (names.file_name.empty()) {
            std::string value;
            Bounded read = read_bounded(reader, memory_allowance, value);
            if (read.err)
                return fail(read.err);
            if (read.over)
                return fail(too_large());
            memory_allowance -= static_cast<int64_t>(value.size());
            form->values[names.name].push_back(std::move(value));
            continue;
        }

        memory_allowance -= header_block_size(next.header) + file_part_overhead;
        if (memory_allowance < 0)
            return fail(too_large());
        lines_left -= header_value_count(next.header);

        FilePart part;
        part.file_name = reduce_client_file_name(names.file_name);
        part.header = std::move(next.header);
        std::string content;
        Bounded read = read_bounded(reader, file_allowance, content);
        if (read.err)
            return fail(read.err);
        if (!read.over) {
            part.size = static_cast<int64_t>(content.size());
            file_allowance -= part.size;
            memory_allowance -= part.size;
            part.content = std::move(content);
        } else {
            // The whole part goes to the temporary file: what was read so far, then the rest.
            if (!form->temp_file) {
                auto [file, err] = TempFile::create(temp_dir, temp_file_prefix);
                if (err)
                    return fail(err);
                form->temp_file = std::move(file);
            }
            TempFile& file = *form->temp_file;
            part.temp_path = file.path();
            part.offset = file.size();
            Error err = file.write(content);
            std::string().swap(content);
            if (!err)
                err = copy_rest(reader, file, read.next);
            if (err)
                return fail(err);
            part.size = file.size() - part.offset;
            ++parts_in_temp;
        }
        form->files[names.name].push_back(std::move(part));
    }

    if (form->temp_file) {
        if (Error err = form->temp_file->close())
            return fail(err);
    }
    if (parts_in_temp > 1) {
        for (auto& [name, parts] : form->files) {
            for (auto& part : parts)
                part.shared = true;
        }
    }
    return {std::move(form), {}};
}

} // namespace web::multipart
