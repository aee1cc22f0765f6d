/*
 * Checks that PIECE_READER hands out the bytes of a file from its current position up to a limit,
 * in pieces of bounded size. Each test writes a known pattern to a temporary file, opens it, calls
 * Start and then Next until an empty piece comes. An empty piece alone does not say why reading
 * ended, so Failed is asked afterwards to tell the limit from a file that gave too little.
 */
#include "base/piece_reader.h"

#include "base/fileio.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The i / 251 term shifts the sequence by one every 251 bytes. With i * 7 alone it would repeat
// every 256 bytes, and a piece read from the wrong offset could look right.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

// What `reader` gives of `file` up to `limit`, pieces joined; `pieces` counts them.
std::string ReadAll(FILEIO& file, PIECE_READER& reader, std::int64_t limit, int& pieces) {
    reader.Start(file, limit);
    std::string joined;
    pieces = 0;
    for (auto piece = reader.Next(); !piece.empty(); piece = reader.Next()) {
        EXPECT_LE(piece.size(), static_cast<std::size_t>(PIECE_READER::kPiece));
        joined.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        ++pieces;
    }
    EXPECT_TRUE(reader.Next().empty()) << "the end stays the end";
    return joined;
}

TEST(PieceReader, ReadsFromThePositionUpToTheLimit) {
    constexpr std::size_t kPiece = PIECE_READER::kPiece;
    const std::string bytes = Pattern(2 * kPiece + 100);
    struct ROW {
        const char* name;
        std::int64_t skip;
        std::int64_t limit;
        // The limit divided by kPiece, rounded up: 2 * kPiece + 100 bytes take 3 pieces, kPiece +
        // 1 take 2, and a limit of 0 takes none.
        int pieces;
    };
    const ROW rows[] = {
        {"whole file", 0, static_cast<std::int64_t>(bytes.size()), 3},
        {"exactly one piece", 0, kPiece, 1},
        {"from the middle", 5, kPiece + 1, 2},
        {"short of the end", 0, 10, 1},
        {"nothing", 0, 0, 0},
    };
    TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(dir.Native() + "/data", std::ios::binary) << bytes;
    PIECE_READER reader; // one reader for every row: Start begins anew
    for (const ROW& row : rows) {
        FILEIO file;
        ASSERT_TRUE(file.Open(dir.Path("data").GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING));
        if (row.skip > 0)
            file.Seek(static_cast<std::int32_t>(row.skip), 0);
        int pieces = 0;
        const std::string read = ReadAll(file, reader, row.limit, pieces);
        // The limit counts from the starting position, not from the start of the file: with 5
        // skipped, kPiece + 1 bytes still follow.
        EXPECT_EQ(read, bytes.substr(static_cast<std::size_t>(row.skip),
                                     static_cast<std::size_t>(row.limit)))
            << row.name;
        EXPECT_EQ(pieces, row.pieces) << row.name;
        EXPECT_FALSE(reader.Failed()) << row.name;
    }
}

// A file that holds less than the limit (it shrank after its size was taken, or a read
// failed) is a failure, told apart from reaching the limit.
TEST(PieceReader, FileShorterThanTheLimitFails) {
    const std::string bytes = Pattern(PIECE_READER::kPiece + 10);
    TempDir dir;
    std::ofstream(dir.Native() + "/data", std::ios::binary) << bytes;
    FILEIO file;
    ASSERT_TRUE(file.Open(dir.Path("data").GetText(), FILEIO_READ | FILEIO_OPEN_EXISTING));
    PIECE_READER reader;
    int pieces = 0;
    // One byte more is asked for than the file has. All existing bytes are still delivered; only
    // then does the reader report failure.
    EXPECT_EQ(ReadAll(file, reader, static_cast<std::int64_t>(bytes.size()) + 1, pieces), bytes);
    EXPECT_TRUE(reader.Failed());

    FILEIO unopened;
    // The limit is 1 and not 0, so that an empty first piece cannot mean that the limit was
    // reached.
    reader.Start(unopened, 1);
    EXPECT_TRUE(reader.Next().empty());
    EXPECT_TRUE(reader.Failed());
}

} // namespace
