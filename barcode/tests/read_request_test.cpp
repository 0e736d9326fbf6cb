// The read request and the engine binding, driven through the core against the
// scripted engine. Each test uses an engine binding of its own, so the order
// of first loads is under the test's control.
#include <gtest/gtest.h>

#include <string>

#include "read_request.h"
#include "test_support.h"

using namespace qv::barcode;
using namespace qv::barcode::test;

namespace {

// The cast keeps the bit pattern, so the value is negative, which is what marks a status as
// failed.
constexpr int32_t kFail = static_cast<int32_t>(0x80004005u);

// Each test gets an engine binding of its own, while the scripted engine is reached through a
// common instance and is therefore configured anew before and after each test. TearDown also
// requires that no engine object is left alive, so every test here checks the release of objects
// as well, including those that end in an exception.
class ReadRequestTest : public testing::Test {
 protected:
  void SetUp() override { scripted.configure(nullptr); }
  void TearDown() override {
    EXPECT_EQ(scripted.liveObjects(), 0) << "engine objects left unreleased";
    scripted.configure(nullptr);
  }

  // A request with every setting applied and a scan rectangle.
  ReadRequest allSettings(const std::string& script) {
    ReadRequest r = baseRequest(script);
    // The values fill the members in declaration order, 7 to 12 and then 17 to 21. Each value
    // equals its setting's number, so a mix-up shows in the journal.
    r.settings = {7, 8, 9, 10, 11, 12, 17, 18, 19, 20, 21};
    r.scan = {1, 2, 300, 400};
    return r;
  }
  // The request holds only pointers into script_ and enginePath_, so it stays usable until the
  // next call of this method replaces script_.
  ReadRequest baseRequest(const std::string& script) {
    script_ = script;
    ReadRequest r;
    r.enginePath = enginePath_.c_str();
    r.image = {script_.data(), 101, 102, 103, 104};
    return r;
  }
  // The returned string is built from the text before the temporary ResultText frees it.
  std::string read(const ReadRequest& r) { return readFromBuffer(engine, r).get(); }
  std::string read(const std::string& script) { return read(baseRequest(script)); }

  const ScriptedEngine& scripted = ScriptedEngine::instance();
  EngineModule engine;

 private:
  std::string enginePath_ = scriptedEnginePath();
  std::string script_;
};

TEST_F(ReadRequestTest, NothingFoundYieldsEmptyArray) {
  const ResultText text = readFromBuffer(engine, baseRequest(""));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text.get(), "[]");
}

TEST_F(ReadRequestTest, OneBarcodeGivesTheDocumentedItem) {
  EXPECT_EQ(read("barcode 4 0 10 20 110 20 110 60 10 60 AB/1"),
            R"([{"value": "AB\/1", "dtktype": "4", "dtkorientation": "0", )"
            R"("dtkrect": {"x": 9, "y": 19, "width": 103, "height": 43} }])");
}

TEST_F(ReadRequestTest, ItemsAreJoinedByCommaAndBlank) {
  EXPECT_EQ(read("barcode 1 2 1 1 3 1 3 3 1 3 X\n"
                 "barcode -1 -90 200 30 150 20 100 5 90 8 \\u0009\"\\\\\\u0001\n"),
            R"([{"value": "X", "dtktype": "1", "dtkorientation": "2", )"
            R"("dtkrect": {"x": 0, "y": 0, "width": 5, "height": 5} }, )"
            R"({"value": "\t\"\\\u0001", "dtktype": "-1", "dtkorientation": "-90", )"
            R"("dtkrect": {"x": 149, "y": 19, "width": -47, "height": -9} }])");
}

// The text mixes raw UTF-8, an escaped euro sign and a surrogate pair with two lone halves. The
// halves vanish and leave just the two bars around them. With all corners at 0 the rectangle
// starts at -1 and measures 0 + 1 + 2 = 3.
TEST_F(ReadRequestTest, EngineTextsBecomeUtf8AndLoseUnpairedSurrogates) {
  EXPECT_EQ(read("barcode 0 0 0 0 0 0 0 0 0 0 \xc3\xa9\\u20ac\\ud83d\\ude00|\\ud800|\\udc00"),
            "[{\"value\": \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80||\", \"dtktype\": \"0\", "
            "\"dtkorientation\": \"0\", \"dtkrect\": {\"x\": -1, \"y\": -1, \"width\": 3, "
            "\"height\": 3} }]");
}

// The journal lists the engine operations in call order, separated by blanks. The search covers
// the unbroken run from the read to the last item, so an extra or moved getter call fails the
// test.
TEST_F(ReadRequestTest, ItemValuesAreReadCornersFirstAfterTheRead) {
  read(allSettings("barcode 1 0 0 0 0 0 0 0 0 0 a\nbarcode 1 0 0 0 0 0 0 0 0 0 b"));
  const std::string item =
      " Corner1X Corner1Y Corner2X Corner2Y Corner3X Corner3Y Corner4X"
      " Corner4Y Text Type Orientation";
  const std::string journal = scripted.journal();
  EXPECT_NE(journal.find("Read(101,102,103,104) Barcodes Count Item(0)" + item + " Item(1)" + item),
            std::string::npos)
      << journal;
  // "Orientation" has 11 characters; finding it at the very end shows that no operation follows
  // the last item.
  EXPECT_EQ(journal.substr(journal.size() - 11), "Orientation") << journal;
}

// The first script does hold a barcode but reports a count of 0, so the reported count alone must
// decide whether an item is fetched.
TEST_F(ReadRequestTest, CountOfZeroOrLessVisitsNoItem) {
  for (const char* script : {"count 0\nbarcode 1 0 0 0 0 0 0 0 0 0 a", "count -3"}) {
    scripted.configure(nullptr);
    EXPECT_EQ(read(script), "[]") << script;
    EXPECT_EQ(scripted.journal().find("Item"), std::string::npos) << scripted.journal();
  }
}

// A case leaves the rectangle at zero with {}, which has no extent and is therefore not applied.
struct SettingsCase {
  const char* name;
  ReaderSettings settings;
  ScanRectangle scan;
  const char* journal;  // operations before the read
};

// ReadRequestTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SettingsTable : public ReadRequestTest, public testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTable, AppliedInOrderAndOnlyWhenDue) {
  const SettingsCase& c = GetParam();
  ReadRequest r = baseRequest("");
  r.settings = c.settings;
  r.scan = c.scan;
  read(r);
  const std::string journal = scripted.journal();
  // The blank in " Read(" is part of the search, so the cut also removes the separator after the
  // last setting.
  EXPECT_EQ(journal.substr(0, journal.find(" Read(")), c.journal) << c.name;
}

constexpr const char* kAlways =
    "Setting17(17) Setting18(18) Setting19(19) Setting20(20) Setting21(21)";

// The cases walk the limits of each condition: setting 8 is applied at 0 but not at -1, settings 9
// to 12 not at 0 or below, and a rectangle whose right equals its left or whose bottom equals its
// top is left out. Negative coordinates are fine as long as the extent is positive: -1 > -10 holds
// on both axes. Settings 17 to 21 keep the same values throughout because no condition governs
// them.
INSTANTIATE_TEST_SUITE_P(
    Read, SettingsTable,
    testing::Values(
        SettingsCase{
            "all_applied",
            {7, 8, 9, 10, 11, 12, 17, 18, 19, 20, 21},
            {5, 6, 7, 8},
            "Setting8(8) Setting9(9) Setting10(10) Setting11(11) Setting12(12) Setting7(7) "
            "ScanRectangle(5,6,7,8) Setting17(17) Setting18(18) Setting19(19) "
            "Setting20(20) Setting21(21)"},
        SettingsCase{"setting8_zero_applied_others_zero_not",
                     {-7, 0, 0, 0, 0, 0, 17, 18, 19, 20, 21},
                     {},
                     "Setting8(0) Setting7(-7) Setting17(17) Setting18(18) Setting19(19) "
                     "Setting20(20) Setting21(21)"},
        SettingsCase{"negatives_not_applied",
                     {0, -1, -1, -5, INT32_MIN, -1, 17, 18, 19, 20, 21},
                     {},
                     "Setting7(0) Setting17(17) Setting18(18) Setting19(19) Setting20(20) "
                     "Setting21(21)"},
        SettingsCase{"smallest_rectangle_applied",
                     {0, -1, 0, 0, 0, 0, 17, 18, 19, 20, 21},
                     {0, 0, 1, 1},
                     "Setting7(0) ScanRectangle(0,0,1,1) Setting17(17) "
                     "Setting18(18) Setting19(19) Setting20(20) Setting21(21)"},
        SettingsCase{"right_equal_left_not_applied",
                     {0, -1, 0, 0, 0, 0, 17, 18, 19, 20, 21},
                     {3, 0, 3, 9},
                     "Setting7(0) Setting17(17) Setting18(18) Setting19(19) "
                     "Setting20(20) Setting21(21)"},
        SettingsCase{"bottom_equal_top_not_applied",
                     {0, -1, 0, 0, 0, 0, 17, 18, 19, 20, 21},
                     {0, 4, 9, 4},
                     "Setting7(0) Setting17(17) Setting18(18) Setting19(19) "
                     "Setting20(20) Setting21(21)"},
        SettingsCase{"signed_comparison",
                     {0, -1, 0, 0, 0, 0, 17, 18, 19, 20, 21},
                     {-10, -10, -1, -1},
                     "Setting7(0) ScanRectangle(-10,-10,-1,-1) Setting17(17) "
                     "Setting18(18) Setting19(19) Setting20(20) Setting21(21)"}),
    [](const auto& info) { return info.param.name; });

// A status counts as failed only when negative, so 1, 2 and 0x7fffffff, the largest positive one,
// must all let the request go on to a complete result.
TEST_F(ReadRequestTest, PositiveStatusesCountAsSuccess) {
  // Rules for operations up to the read are set in advance, because the engine gets the request's
  // script only with the read itself; rules for later operations can stand in the script.
  scripted.configure("status Setting7 1\nstatus Read 0x7fffffff\n");
  EXPECT_EQ(read(allSettings("status Text 2\nstatus Count 1\nbarcode 3 0 0 0 0 0 0 0 0 0 ok")),
            R"([{"value": "ok", "dtktype": "3", "dtkorientation": "0", )"
            R"("dtkrect": {"x": -1, "y": -1, "width": 3, "height": 3} }])");
}

// Each failing operation ends the request there, with its status and the
// engine's description, and leaves no engine object alive.
class FailureTable : public ReadRequestTest, public testing::WithParamInterface<const char*> {};

TEST_P(FailureTable, EndsTheRequestWithAnEngineError) {
  const std::string op = GetParam();
  const std::string rule = "status " + op + " 0x80004005 " + op + " failed \\u00e9\n";
  // rfind with position 0 tests for a prefix, so this covers every "Setting" operation.
  const bool beforeRead = op.rfind("Setting", 0) == 0 || op == "ScanRectangle" || op == "Read";
  scripted.configure(beforeRead ? rule.c_str() : nullptr);
  // Two barcodes are needed so that "Item#2" and "Text#2", which fail at the second call, have a
  // second item to reach.
  const std::string script =
      (beforeRead ? "" : rule) + "barcode 1 0 0 0 0 0 0 0 0 0 a\nbarcode 2 0 0 0 0 0 0 0 0 0 b\n";
  try {
    read(allSettings(script));
    FAIL() << "no error for " << op;
  } catch (const EngineError& e) {
    EXPECT_EQ(e.status(), kFail) << op;
    // The operation names are plain ASCII, so copying them char by char into UTF-16 gives the same
    // text.
    EXPECT_EQ(e.info().description, u"" + std::u16string(op.begin(), op.end()) + u" failed \u00e9");
    EXPECT_EQ(e.info().source, u"ScriptedEngine");
  }
  // Nothing after the failed operation ran: it is the journal's last entry.
  const std::string journal = scripted.journal();
  // If the first operation fails, the journal has no blank; rfind then returns npos, adding 1
  // wraps to 0, and the whole journal is taken as the last entry.
  const std::string last = journal.substr(journal.rfind(' ') + 1);
  // Compares only the start of the entry, without the "#2", because entries can carry arguments:
  // "Item#2" has to match "Item(1)".
  EXPECT_EQ(last.rfind(op.substr(0, op.find('#')), 0), 0u) << journal;
}

// Corner1X and Corner4Y stand for the eight corner getters, being the first and the last one
// called.
INSTANTIATE_TEST_SUITE_P(Read, FailureTable,
                         testing::Values("Setting8", "Setting9", "Setting10", "Setting11",
                                         "Setting12", "Setting7", "ScanRectangle", "Setting17",
                                         "Setting18", "Setting19", "Setting20", "Setting21", "Read",
                                         "Barcodes", "Count", "Item", "Item#2", "Corner1X",
                                         "Corner4Y", "Text", "Text#2", "Type", "Orientation"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name) {
                             // GoogleTest allows no '#' in a test name, so "Item#2" becomes
                             // "Item_2".
                             if (ch == '#') ch = '_';
                           }
                           return name;
                         });

// The rule gives a status but no description. The status must still arrive unchanged, with empty
// texts beside it.
TEST_F(ReadRequestTest, FailureWithoutErrorInformationHasEmptyDescription) {
  try {
    read("status Count -1\n");
    FAIL() << "no error";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.status(), -1);
    EXPECT_TRUE(e.info().description.empty());
    EXPECT_TRUE(e.info().source.empty());
  }
}

// Here the engine reports success but stores no object. The request has to end with E_POINTER
// instead of going on with a null collection or item.
TEST_F(ReadRequestTest, SuccessWithoutAnObjectIsAnEngineError) {
  for (const char* script : {"null Barcodes", "null Item\nbarcode 1 0 0 0 0 0 0 0 0 0 a"}) {
    try {
      read(script);
      // ADD_FAILURE lets the loop go on to the second script, where FAIL would leave the test.
      ADD_FAILURE() << script << ": no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.status(), static_cast<int32_t>(0x80004003u)) << script;  // E_POINTER
    }
  }
}

// Load errors: the message is fixed, whatever path was passed.
std::string loadError(EngineModule& engine, const std::string& path) {
  ReadRequest r;
  r.enginePath = path.c_str();
  // A writable array, as the buffer member is a non-const pointer; the empty script gives a read
  // that finds nothing.
  char script[] = "";
  r.image.buffer = script;
  try {
    readFromBuffer(engine, r);
  } catch (const GeneralError& e) {
    // Only general errors are turned into text. An EngineError would pass through and fail the
    // calling test.
    return e.what();
  }
  return "no error";
}

// A failed load leaves the binding unloaded, so the same binding can try again with another path.
// Once a load has succeeded, the path no longer matters.
TEST_F(ReadRequestTest, MissingLibraryFailsUntilALoadSucceedsThenTheFirstLoadWins) {
  EXPECT_EQ(loadError(engine, missingEnginePath()), "Cannot load DTKBarReader.dll");
  EXPECT_FALSE(engine.loaded());
  EXPECT_EQ(loadError(engine, missingEnginePath()), "Cannot load DTKBarReader.dll");
  EXPECT_EQ(loadError(engine, scriptedEnginePath()), "no error");
  EXPECT_TRUE(engine.loaded());
  // Later paths are not looked at: neither a missing file nor another library.
  EXPECT_EQ(loadError(engine, missingEnginePath()), "no error");
  // Had this library been loaded, the missing factory would have been reported; "no error" shows
  // that the first engine is still in use.
  EXPECT_EQ(loadError(engine, noFactoryPath()), "no error");
}

// Loading and finding the factory are separate steps: the library counts as the first load
// although it lacks the function. The second call names a working engine and must still give the
// same error.
TEST_F(ReadRequestTest, LibraryWithoutFactoryStaysLoadedAndKeepsFailing) {
  EXPECT_EQ(loadError(engine, noFactoryPath()),
            "Cannot get address of the CreateBarcodeReader function");
  EXPECT_EQ(loadError(engine, scriptedEnginePath()),
            "Cannot get address of the CreateBarcodeReader function");
}

// Creating the reader is judged more strictly than other operations: a positive status of 1 is a
// failure here, and so is success without a reader. The "factory 1 reader" case stores a reader
// while failing, and the live object count shows that it is released.
TEST_F(ReadRequestTest, FactoryFailureAppliesNoSettingAndReleasesAStoredReader) {
  for (const char* control : {"factory 1", "factory -5", "factory 1 reader", "factory 0 none"}) {
    scripted.configure(control);
    EXPECT_EQ(loadError(engine, scriptedEnginePath()), "Cannot create BarcodeReader object")
        << control;
    // An empty journal proves that no setter was called on any reader.
    EXPECT_EQ(scripted.journal(), "") << control;
    EXPECT_EQ(scripted.liveObjects(), 0) << control;
  }
}

TEST_F(ReadRequestTest, NullOrEmptyPathLoadsTheDefaultEngine) {
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    // Each path needs a new binding, since one that is already loaded would ignore the second path
    // and prove nothing about it.
    EngineModule fresh;
    EXPECT_NO_THROW(fresh.createReader(path)) << (path ? "empty" : "null");
    EXPECT_TRUE(fresh.loaded());
  }
}

}  // namespace
