// Control side of the scripted OCR engine, a libkernelapi.so built only for
// tests. It records every engine call as one text, with its arguments, and
// answers with results programmed per call, so that tests can assert the
// exact call sequences of the bridge and drive every failure path.
//
// Recorded call texts: the call's name and its arguments in parentheses,
// separated by ", ". Texts appear as they were passed, null pointers as
// "null", output addresses as "out", setting handles as the setting's name,
// pages as the image path they were loaded from, page arrays as
// "[a.tif, b.tif]", language actions as SET_LANG/ADD_LANG/REMOVE_LANG and
// result codes (kRecGetErrorInfo) by their names. Examples:
//   kRecInitU8(Vellumcore, Vellumcore)
//   kRecSettingSetInt(1, Kernel.DTxt.PDF.Linearized, 1)
//   kRecConvert2DTXTU8(1, [a.tif, b.tif], 2, out.pdf)
#pragma once

#include <string>
#include <vector>

#include "KernelApi.h"

namespace qv::scripted {

// Forgets the recorded calls, the programmed results and the counters;
// collection ids start again at 1.
KRECAPI void reset();

// Forgets the recorded calls and the programmed results only; the counters
// and the live collections and pages stay (for use while a session is open).
KRECAPI void clearLog();

// Calls whose recorded text contains `match` answer `result`: only the
// `occurrence`-th such call (counting from 1), or every one for 0. The first
// rule that fires wins. For kRecCreateSettingsCollection and kRecGetVersion
// the result is the returned number. A load answered with an error category
// creates no page; a conversion answered with one writes nothing.
KRECAPI void program(const std::string& match, int result, int occurrence = 0);

// Every call recorded since reset, in order.
KRECAPI std::vector<std::string> calls();

KRECAPI int starts();           // kRecInitU8 calls
KRECAPI int quits();            // kRecQuit calls
KRECAPI int liveCollections();  // created and not deleted
KRECAPI int livePages();        // loaded and not freed

// Always true; lets a test prove that this engine is the one loaded.
KRECAPI bool isScriptedEngine();

}  // namespace qv::scripted
