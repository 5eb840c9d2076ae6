/*
 * Exercises the file calls through emulated registers and guest memory, against real files in a
 * temporary root, and checks results, error text and captured samples. The open, read and close
 * helpers load the argument registers and return v0 as a signed value, while other calls set
 * registers directly and often reuse what the previous call left there. Captures outlive a single
 * runtime, so the fixture clears them before and after each test.
 */
#include "stubs/fileio.h"

#include <filesystem>
#include <fstream>

#include "runtime/boot/io_paths.h"
#include "stubs/guest_file_table.h"
#include "stubs/sdk_runtime_state.h"
#include "stubs/stub_test_support.h"

namespace ps2_stubs {
namespace {
namespace fs = std::filesystem;

class FileIoTest : public StubFixture {
 protected:
  void SetUp() override {
    StubFixture::SetUp();
    clearFioCaptures();
    // Copies the bytes, because the pointer refers to a capture that is erased right after the
    // callback.
    sdkState(&runtime).vagSampleSink = [this](const u8* b, size_t n, u32 at) {
      registered.push_back({std::vector<u8>(b, b + n), at});
    };
  }
  void TearDown() override {
    // The installed sink holds `this`, so the state is released while the fixture still exists.
    releaseSdkState(&runtime);
    clearFioCaptures();
  }
  void writeHostFile(const std::string& name, const std::vector<u8>& bytes) {
    // Paths opened as host0: resolve below this root folder.
    std::ofstream(base / "root" / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                static_cast<std::streamsize>(bytes.size()));
  }
  s32 open(const std::string& path, u32 flags) {
    // Each open overwrites the path at the same guest address.
    putString(0x10000, path);
    reg(GPR_A0, 0x10000);
    reg(GPR_A1, flags);
    call(sceOpen);
    return static_cast<s32>(v0());
  }
  s32 read(s32 fd, u32 buffer, u32 n) {
    reg(GPR_A0, static_cast<u32>(fd));
    reg(GPR_A1, buffer);
    reg(GPR_A2, n);
    call(sceRead);
    return static_cast<s32>(v0());
  }
  s32 close(s32 fd) {
    reg(GPR_A0, static_cast<u32>(fd));
    call(sceClose);
    return static_cast<s32>(v0());
  }
  TempRoots roots{"velquor_fio_"};
  // A reference into roots, so roots must stay declared before it.
  const fs::path& base = roots.base;
  std::vector<std::pair<std::vector<u8>, u32>> registered;
};

TEST_F(FileIoTest, OpenReadSeekClose) {
  writeHostFile("data.bin", {'a', 'b', 'c', 'd', 'e'});
  const s32 fd = open("host0:data.bin", FIO_READ);
  // The first descriptor handed out is 3; the expected error texts below rely on it.
  EXPECT_EQ(fd, 3);
  EXPECT_EQ(read(fd, 0x20000, 2), 2);
  EXPECT_EQ(str(0x20000).substr(0, 2), "ab");
  EXPECT_EQ(read(99, 0x20000, 0), 0);  // zero bytes never consult the table
  reg(GPR_A0, static_cast<u32>(fd));
  // Only the low 32 bits are used as the offset. One byte back from the end of five gives position
  // 4.
  reg(GPR_A1, static_cast<u64>(-1));
  reg(GPR_A2, 2);
  call(sceLseek);
  EXPECT_EQ(v0(), 4);
  // A0 still holds the descriptor. Ten bytes before the start is a negative target, hence -1.
  reg(GPR_A1, static_cast<u32>(-10));
  reg(GPR_A2, 0);
  call(sceLseek);
  EXPECT_EQ(v0(), -1);
  testing::internal::CaptureStderr();
  reg(GPR_A2, 3);
  call(sceLseek);
  EXPECT_EQ(v0(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fioLseek error: Invalid whence value 3 for fd 3\n");
  EXPECT_EQ(close(fd), 0);
  EXPECT_EQ(close(fd), -1);
}

TEST_F(FileIoTest, SeekPastTheSignedRangeIsRefusedAndLeavesThePosition) {
  writeHostFile("big.bin", {'x'});
  // The end lies above 0x7FFFFFFF, so seeking to it must fail.
  fs::resize_file(base / "root" / "big.bin", 0x80000010ull);  // sparse: no disk space
  const s32 fd = open("host0:big.bin", FIO_READ);
  auto seek = [&](s64 offset, u32 whence) {
    reg(GPR_A0, static_cast<u32>(fd));
    reg(GPR_A1, static_cast<u64>(offset));
    reg(GPR_A2, whence);
    call(sceLseek);
    return v0();
  };
  EXPECT_EQ(seek(8, 0), 8);
  testing::internal::CaptureStderr();
  EXPECT_EQ(seek(0, 2), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fioLseek warning: New position exceeds 32-bit for fd 3\n");
  // A zero step from the current position reads it back: the refused seek left it at 8.
  EXPECT_EQ(seek(0, 1), 8);
  EXPECT_EQ(seek(0x7FFFFFF8, 1), -1);  // 0x80000000 by a relative step
  EXPECT_EQ(seek(0, 1), 8);
  EXPECT_EQ(seek(0x7FFFFFF7, 1), 0x7FFFFFFF);  // the last reachable position
  EXPECT_EQ(close(fd), 0);
}

TEST_F(FileIoTest, RomverAndIoctl) {
  const s32 fd = open("rom0:ROMVER", FIO_READ);
  ASSERT_GE(fd, 3);
  // Asking for 64 bytes returns just the 14 that exist.
  EXPECT_EQ(read(fd, 0x20000, 64), 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(host(0x20000)), 14), "0200AC20040614");
  // All ones, so that clearing only part of the word would show.
  putWord(0x30000, 0xFFFFFFFF);
  reg(GPR_A1, 1);
  reg(GPR_A2, 0x30000);
  call(sceIoctl);
  EXPECT_EQ(v0(), 0);
  EXPECT_EQ(word(0x30000), 0u);
  // Request 2 must leave this 7 alone; A2 still points at it.
  putWord(0x30000, 7);
  reg(GPR_A1, 2);
  call(sceIoctl);
  EXPECT_EQ(v0(), 0);
  EXPECT_EQ(word(0x30000), 7u);
}

TEST_F(FileIoTest, BuffersThatLeaveTheirRegionFail) {
  writeHostFile("big.bin", std::vector<u8>(64, 0x11));
  const s32 fd = open("host0:big.bin", FIO_READ);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read(fd, 0x70003FF0, 32), -1);  // 16 bytes left in the scratchpad
  // RDRAM ends at 0x2000000, 16 bytes past this address, so a 32-byte buffer does not fit.
  EXPECT_EQ(read(fd, 0x1FFFFF0, 32), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fioRead error: Invalid buffer address for fd 3\nfioRead error: Invalid buffer address for fd 3\n");
  // The same scratchpad address works when the length reaches exactly to the end.
  EXPECT_EQ(read(fd, 0x70003FF0, 16), 16);
  reg(GPR_A0, static_cast<u32>(fd));
  reg(GPR_A1, 0x1FFFFF0);
  reg(GPR_A2, 32);
  call(sceWrite);
  EXPECT_EQ(v0(), -1);
}

TEST_F(FileIoTest, EscapingPathsFailAndTouchNothing) {
  // Covers direct and nested parent steps, a drive letter and a card path. The create flag means
  // that a wrongly accepted path would leave a file behind.
  for (const char* p : {"host0:../x.bin", "host0:sub/../../x.bin", "C:/x.bin", "mc0:../../x.bin"})
    EXPECT_EQ(open(p, FIO_WRITE | FIO_CREATE | FIO_TRUNCATE), -1) << p;
  EXPECT_FALSE(fs::exists(base / "x.bin"));
}

TEST_F(FileIoTest, VagReadsAreCapturedAndRegisteredOnClose) {
  // 96 bytes arrive as 40, 40 and 16 in three different buffers. They must register as one sample,
  // at the first buffer's address.
  std::vector<u8> vag(96, 0x22);
  std::memcpy(vag.data(), "VAGp", 4);
  writeHostFile("a.vag", vag);
  s32 fd = open("host0:a.vag", FIO_READ);
  EXPECT_EQ(read(fd, 0x40000, 40), 40);
  EXPECT_EQ(read(fd, 0x40100, 40), 40);
  EXPECT_EQ(read(fd, 0x40200, 40), 16);
  EXPECT_EQ(close(fd), 0);
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].first, vag);
  EXPECT_EQ(registered[0].second, 0x40000u);
  std::memcpy(vag.data(), "pGAV", 4);
  // With 40 bytes the header is recognised and a capture starts, but it stays below the 48 needed
  // for registration.
  vag.resize(40);
  writeHostFile("short.vag", vag);
  fd = open("host0:short.vag", FIO_READ);
  read(fd, 0x40000, 64);
  EXPECT_EQ(fioCaptureCount(), 1u);
  EXPECT_EQ(close(99), -1);
  EXPECT_EQ(fioCaptureCount(), 1u);  // an unknown close leaves captures alone
  EXPECT_EQ(close(fd), 0);
  // Still the one sample from the first file; the short one was discarded on close.
  EXPECT_EQ(registered.size(), 1u);
  EXPECT_EQ(fioCaptureCount(), 0u);
}

TEST_F(FileIoTest, CaptureBlockRoundTripAndLimits) {
  std::vector<u8> vag(64, 1);
  std::memcpy(vag.data(), "VAGp", 4);
  writeHostFile("a.vag", vag);
  const s32 fd = open("host0:a.vag", FIO_READ);
  read(fd, 0x40000, 64);
  std::vector<u8> block;
  saveFioState(block);
  clearFioCaptures();
  u64 cursor = 0;
  ASSERT_TRUE(loadFioState(block.data(), block.size(), cursor));
  EXPECT_EQ(cursor, block.size());
  EXPECT_EQ(fioCaptureCount(), 1u);
  std::vector<u8> bad = block;
  // The count is the little-endian word after the version. Its low bytes become 0x0101, which is
  // 257 and one above the accepted 256.
  bad[4] = 0x01, bad[5] = 0x01;  // count 257
  cursor = 0;
  EXPECT_FALSE(loadFioState(bad.data(), bad.size(), cursor));
  // Dropping the last byte leaves the capture shorter than its stated length.
  std::vector<u8> truncated(block.begin(), block.end() - 1);
  EXPECT_FALSE(loadFioState(truncated.data(), truncated.size(), cursor));
  EXPECT_EQ(cursor, 0u);
  // The capture restored by the earlier successful load survives both rejected blocks.
  EXPECT_EQ(fioCaptureCount(), 1u);
}

}  // namespace
}  // namespace ps2_stubs
