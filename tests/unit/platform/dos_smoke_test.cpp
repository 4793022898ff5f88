/*
 * Takes one file through the DOS layer from end to end: a directory is made on a mapped drive C, a
 * file in it is created, written, closed and reopened, then read back and found by a search. The
 * steps depend on each other, so a failed ASSERT ends the test.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "platform/dos.h"

using platform_test::TempDir;
namespace de = platform::dos_error;

TEST(DosCore, CreateWriteReadFind) {
  TempDir c;
  platform::Dos dos;
  dos.MapFixedDisk('C', c.path());
  dos.SelectDrive(2);
  int h = -1;
  ASSERT_EQ(dos.MakeDir("C:\\games"), 0);
  ASSERT_EQ(dos.Create("c:\\Games\\readme.txt", 0, h), 0);
  uint32_t done = 0;
  ASSERT_EQ(dos.Write(h, "hello", 5, done), 0);
  EXPECT_EQ(done, 5u);
  ASSERT_EQ(dos.Close(h), 0);
  EXPECT_EQ(c.Read("GAMES/README.TXT"), "hello");
  ASSERT_EQ(dos.Open("\\GAMES\\README.TXT", 0, h), 0);
  char buf[10];
  ASSERT_EQ(dos.Read(h, buf, 10, done), 0);
  EXPECT_EQ(done, 5u);
  dos.Close(h);
  platform::DosFindRecord r;
  ASSERT_EQ(dos.FindFirst("C:\\GAMES\\*.*", 0x37, r), 0);
  EXPECT_EQ(r.Name(), ".");
  ASSERT_EQ(dos.FindNext(r), 0);
  EXPECT_EQ(r.Name(), "..");
  ASSERT_EQ(dos.FindNext(r), 0);
  EXPECT_EQ(r.Name(), "README.TXT");
  EXPECT_EQ(r.Size(), 5u);
  EXPECT_EQ(dos.FindNext(r), de::kNoMoreFiles);
}
