#pragma once
// A fixture page both routes read, and the numbered lines read_page gives
// for it, so the DevTools route and the app tabs are held to one numbering.
#include <string>
#include <string_view>
#include <vector>

namespace cvn::browser::test {

inline constexpr std::string_view kReadFixture = R"P(<!doctype html><title>Read</title><body>
<input id="hid" style="width:0;height:0;border:0;padding:0;margin:0">
<button disabled>Off</button>
<button>Go</button>
<label for="pw">Secret word</label><input id="pw" type="password" value="hunter2">
<input type="text" autocomplete="one-time-code" value="123456" placeholder="Code">
<input type="text" name="pin" value="9999">
<input type="text" name="card_pin" value="8888">
<input type="text" name="spinner" value="spin">
<input type="pin-code" name="user-pin" value="4242">
<input type="checkbox" name="pin">
<a href="javascript:void(0)">Js link</a>
<a href="next.html">Next</a>
<button onclick="window.got = confirm('Delete it?')">Confirm</button>
<div style="height:3000px"></div>
<button>Far</button>
</body>)P";

inline std::vector<std::string> read_fixture_lines(const std::string& base) {
  return {
      "[0] <button> Go",
      "[1] <input type=password> Secret word",
      "[2] <input type=text> Code",
      "[3] <input type=text> pin",
      "[4] <input type=text> card_pin",
      "[5] <input type=text> spin",
      "[6] <input type=pin-code> user-pin",
      "[7] <input type=checkbox> on",
      "[8] <a> Js link",
      "[9] <a href=" + base + "next.html> Next",
      "[10] <button> Confirm",
      "[11] <button> Far",
  };
}

}  // namespace cvn::browser::test
