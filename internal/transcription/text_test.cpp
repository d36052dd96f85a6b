/*
 * Tests the transcription helpers that need no server: overlap removal and the carried prompt,
 * marker lines, file names and content types, URL checks and the WAV writer. Most tests are tables
 * of input and exact result, run through one loop that prints the failing input. None of them
 * shares state with another.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/transcription/transcription.h"

using namespace zz::transcription;

// Rows with no match or with an empty side expect next unchanged, white space included; rows with
// a match expect the rest joined by single spaces.
TEST(Overlap, RepeatedWordsAtTheWindowEdgeAreDropped) {
  struct Case {
    const char* previous;
    const char* next;
    const char* want;
  } cases[] = {
      {"we meet on Friday at noon", "friday at NOON then we go", "then we go"},
      {"and so on", "so on", ""},  // all repeated
      {"nothing shared", "fresh words here", "fresh words here"},
      {"", "first window", "first window"},
      {"   ", "  kept   as\tis ", "  kept   as\tis "},  // no words before: unchanged
      {"x y z", "", ""},
      {"ÉTÉ là", "été LÀ puis", "puis"},  // Unicode case folding
      {"a b a b", "a b a b c", "c"},      // the longest match wins
  };
  for (const auto& c : cases) EXPECT_EQ(dedupeOverlap(c.previous, c.next), c.want) << c.previous << " | " << c.next;

  // At most 40 words are compared.
  std::string forty, fortyOne;
  // forty holds w1 to w40 and fortyOne holds w0 to w40, so they lie on either side of the limit.
  for (int i = 0; i < 41; ++i) {
    std::string w = "w" + std::to_string(i) + " ";
    if (i > 0) forty += w;
    fortyOne += w;
  }
  // All 40 words match, so only the added one is left.
  EXPECT_EQ(dedupeOverlap(forty, forty + "end"), "end");
  // The true overlap is 41 words, which is never tried. At 40 the comparison is w1 to w40 against
  // w0 to w39, which fails, as do all shorter ones, so the text stays whole.
  EXPECT_EQ(dedupeOverlap(fortyOne, fortyOne + "end"), fortyOne + "end");

  std::string t = "hello";
  // previous and the transcript happen to be equal here; only previous is searched for the
  // overlap.
  appendDeduped(t, "hello", "hello world");
  EXPECT_EQ(t, "hello world");
  appendDeduped(t, "hello world", "world");  // nothing left: no stray space
  EXPECT_EQ(t, "hello world");
}

TEST(Overlap, ThePromptCarriesTheLast800CodePoints) {
  EXPECT_EQ(carryOverPrompt("  short text \n"), "short text");
  // 6 + 300 + 600 makes 906 code points, so the first 106 go: "start " and 100 of the letters a.
  // That leaves 200 of them and the 600 accented letters.
  std::string longText = "start " + std::string(300, 'a');
  for (int i = 0; i < 600; ++i) longText += "é";
  // The trailing blanks are trimmed before counting, or they would use up two of the 800.
  auto p = carryOverPrompt(longText + "  ");
  EXPECT_EQ(zz::base::RuneCount(p), 800u);
  EXPECT_TRUE(zz::base::HasSuffix(p, "éé"));
  // The accented letters take two bytes each, so a limit counted in bytes would fail here.
  EXPECT_EQ(p.substr(0, 200), std::string(200, 'a'));
}

// Covers mixed brackets, blanks inside and around a marker, and the near misses that must stay: a
// bare word, an unclosed bracket and a marker followed by speech.
TEST(Markers, OnlyWholeMarkerLinesAreRemoved) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"[BLANK_AUDIO]", ""},
      {"(Music)\n  [ silence ]\t\n(blank audio]", ""},
      {"hello\n[Noise]\nworld", "hello\n\nworld"},
      {"music", "music"},
      {"[music", "[music"},
      {"[INAUDIBLE] he said", "[INAUDIBLE] he said"},
      {"  spoken text  ", "spoken text"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripNonSpeechMarkers(c.in), c.want) << c.in;
}

TEST(Names, ExtensionsFileNamesAndContentTypes) {
  struct Ext {
    const char* name;
    const char* ext;
    const char* wav;
  } exts[] = {
      {"meeting.m4a", ".m4a", "meeting.wav"},
      {"a.b/c", "", "a.b/c.wav"},
      {"dir\\x.tar.gz", ".gz", "dir\\x.tar.wav"},
      {"noext", "", "noext.wav"},
      {".hidden", ".hidden", ".wav"},
  };
  // The two functions share a table because the WAV name is built by cutting off exactly what
  // fileExtension finds.
  for (const auto& e : exts) {
    EXPECT_EQ(fileExtension(e.name), e.ext) << e.name;
    EXPECT_EQ(withWAVExtension(e.name), e.wav) << e.name;
  }
  // Quote, backslash and the accented letter pass through; the line feed, the percent sign, 0x7f
  // and 0x01 become two upper-case hex digits each.
  EXPECT_EQ(sanitizeFilename("a\"b\\c\nd%e\x7f\x01-é.webm"), "a\"b\\c%0Ad%25e%7F%01-é.webm");

  struct Type {
    const char* in;
    const char* want;
  } types[] = {
      {"audio/webm;codecs=opus", "audio/webm;codecs=opus"},
      {"audio/mp4", "audio/mp4"},
      {"Audio/WAV; rate=\"16000\"", "Audio/WAV; rate=\"16000\""},
      {"webm", "application/octet-stream"},
      {"audio/", "application/octet-stream"},
      {"/webm", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"audio/wav\r\nX-Injected: 1", "application/octet-stream"},
      {"audio/wav; a=1; a=2", "application/octet-stream"},
      {"audio/wav; =x", "application/octet-stream"},
  };
  // Accepted values come back letter for letter, so "Audio/WAV" keeps its capitals.
  for (const auto& t : types) EXPECT_EQ(safeContentType(t.in), t.want) << t.in;
}

TEST(Endpoints, LoopbackAndTheSettingsCheck) {
  struct Loop {
    const char* url;
    bool want;
  } loops[] = {
      {"http://localhost:9000/v1", true},   {"http://LOCALHOST.:9000", true},
      {"http://127.0.0.1/v1", true},        {"http://127.9.9.9", true},
      {"https://[::1]:8080/v1", true},      {"http://10.0.0.5:9000", false},
      {"https://api.openai.com/v1", false}, {"", false},
      {"local://on-device", false},         {"http://localhost.example", false},
  };
  for (const auto& l : loops) EXPECT_EQ(isLoopbackBaseURL(l.url), l.want) << l.url;

  // Empty and blank values are valid settings, and surrounding blanks do not matter.
  for (const char* ok :
       {"", "  ", "local://on-device", " local://on-device ", "https://speech.example/v1", "HTTPS://speech.example",
        "http://localhost:8080/v1", "http://127.0.0.2:9000", "http://[::1]:9000", "http://box.localhost:9000"}) {
    EXPECT_TRUE(validateTranscriptionBaseURL(ok)) << ok;
  }
  struct Bad {
    const char* url;
    const char* want;
  } bads[] = {
      {"http://192.168.1.5:9000/v1",
       "transcription URL \"http://192.168.1.5:9000/v1\" uses plain http to a remote host, which would send your "
       "API key and recordings unencrypted -- use https:// (plain http is only allowed for a local server such as "
       "http://localhost:8080/v1)"},
      {"localhost:9000",
       "invalid transcription URL \"localhost:9000\": it needs a scheme and a host, e.g. https://api.openai.com/v1"},
      {"ftp://speech.example",
       "unsupported transcription URL scheme \"ftp\" -- use https:// (or http:// for a local server)"},
  };
  // The full message is compared, as it has to tell the user what to change.
  for (const auto& b : bads) {
    auto r = validateTranscriptionBaseURL(b.url);
    ASSERT_FALSE(r) << b.url;
    EXPECT_EQ(r.error().Message(), b.want);
  }
  // Only the beginning is fixed here; the reason after it comes from the URL parser.
  EXPECT_TRUE(zz::base::HasPrefix(validateTranscriptionBaseURL("http://[::1").error().Message(),
                                  "invalid transcription URL \"http://[::1\": "));
}

TEST(WAV, HeaderAndLittleEndianSamples) {
  // Zero, both signs and both ends of the 16-bit range, to show the byte order and the two's
  // complement form.
  std::vector<std::int16_t> s = {0, 1, -1, 32767, -32768};
  std::string w = WriteWAV16kMono(s);
  // Five samples take 10 bytes, so the size field is 36 + 10 = 46. 0x80 0x3e is 16000 and 0x00
  // 0x7d is 32000, low byte first; -1 becomes 0xff 0xff and -32768 becomes 0x00 0x80.
  const unsigned char want[] = {'R',  'I',  'F', 'F', 46, 0, 0,    0,    'W',  'A',  'V',  'E',  'f', 'm',
                                't',  ' ',  16,  0,   0,  0, 1,    0,    1,    0,    0x80, 0x3e, 0,   0,
                                0x00, 0x7d, 0,   0,   2,  0, 16,   0,    'd',  'a',  't',  'a',  10,  0,
                                0,    0,    0,   0,   1,  0, 0xff, 0xff, 0xff, 0x7f, 0x00, 0x80};
  // Must stop the test on a mismatch, or memcmp could read past the end of w.
  ASSERT_EQ(w.size(), sizeof want);
  EXPECT_EQ(0, std::memcmp(w.data(), want, sizeof want));
  // No samples still give a complete header.
  EXPECT_EQ(WriteWAV16kMono({}).size(), 44u);
}
