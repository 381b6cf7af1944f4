// The design page as a real browser renders it: headless Chromium, kept off the network, loads
// the page with a script of the test's own that measures the rendering and writes what it
// found into the page, which Chromium then prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "container/ole_colour.h"
#include "testing/container/form_fixture.h"

namespace plx {
namespace {

using test::FormFixture;
using test::read_text;
using test::TempDir;
using test::write_text;

// Returns the first of the two paths that this process may execute, or an empty string, on which
// the test skips.
std::string find_chromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

// "#rrggbb" as getComputedStyle spells it.
std::string rgb(const std::string& hex) {
  // Reads two hex digits at the given offset, where offset 0 is the '#': "#0078d7" becomes "rgb(0,
  // 120, 215)".
  const auto part = [&](int at) {
    return std::to_string(std::stoi(hex.substr(at, 2), nullptr, 16));
  };
  return "rgb(" + part(1) + ", " + part(3) + ", " + part(5) + ")";
}

// Fails each check by a line "FAIL ..."; writes "DONE" at the end.
std::string checks(const std::string& title_back) {
  // The raw string is split in two so that title_back lands inside the quoted colour. A failed
  // comparison is recorded and the script goes on, so one run can report several. Clipping is
  // probed with elementFromPoint every 2 pixels in a strip 60 pixels wide right of the surface,
  // since a bounding rectangle ignores overflow:hidden. Caption lines are measured through a
  // Range, whose client rectangles follow the text itself, with half a pixel of tolerance.
  return R"(<script>
(() => {
  const out = [];
  const fail = (m) => out.push('FAIL ' + m);
  const surface = document.querySelector('.surface');
  const s = surface.getBoundingClientRect();
  if (Math.abs(s.width - 4215 / 15) > 0.01) fail('surface width ' + s.width);
  if (Math.abs(s.height - 6315 / 15) > 0.01) fail('surface height ' + s.height);
  const labels = [...surface.querySelectorAll('.label')];
  if (labels.length !== 4) fail('labels ' + labels.length);
  const title = getComputedStyle(labels[0]);
  if (labels[0].textContent !== 'PARLIX') fail('title ' + labels[0].textContent);
  if (title.color !== 'rgb(255, 255, 0)') fail('title colour ' + title.color);
  if (title.backgroundColor !== ')" +
         title_back + R"(') fail('title background ' + title.backgroundColor);
  if (Number(title.fontWeight) < 700) fail('title weight ' + title.fontWeight);
  // Every box reaches past the right edge; nothing of it shows there.
  for (const l of labels) {
    if (l.getBoundingClientRect().right <= s.right) fail('box inside the edge: ' + l.dataset.label);
  }
  for (let y = s.top + 0.5; y < s.bottom; y += 2) {
    for (let x = s.right + 0.5; x < s.right + 60; x += 2) {
      const e = document.elementFromPoint(x, y);
      if (e && surface.contains(e)) { fail('shown past the edge at ' + x + ',' + y); break; }
    }
  }
  // Each caption's lines lie within its box.
  for (const l of labels) {
    const b = l.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(l);
    const lines = [...range.getClientRects()];
    if (lines.length === 0) fail('no text in ' + l.dataset.label);
    for (const r of lines) {
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5 || r.top < b.top - 0.5 ||
          r.bottom > b.bottom + 0.5) {
        fail('caption ' + l.dataset.label + ' outside its box: ' +
             [r.left, r.top, r.right, r.bottom].join(',') + ' in ' +
             [b.left, b.top, b.right, b.bottom].join(','));
      }
    }
  }
  const pre = document.createElement('pre');
  pre.id = 'result';
  pre.textContent = out.concat(['DONE']).join('\n');
  document.body.appendChild(pre);
})();
</script>
)";
}

// Renders a form with one control, adds the measuring script to the page, lets Chromium print the
// resulting DOM into a file and reads the verdict from there.
TEST(DesignPageInBrowser, TitleColoursTheEdgeAndCaptionsAsRendered) {
  const std::string chromium = find_chromium();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (./run installs it)";

  FormFixture f;
  f.form.add(u"chat", 5000, 7000);  // Resize cuts it to 4215 x 6315
  std::string page = f.form.render_page();
  // The script runs as soon as the parser reaches it, so it has to stand after the surface it
  // measures, at the very end of the body.
  const std::size_t end = page.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  // The cast is needed because 0x8000000D is an unsigned literal above the int32 range. The
  // expected background goes through css_colour, the same conversion that the page uses.
  page.insert(end, checks(rgb(css_colour(static_cast<std::int32_t>(0x8000000D)))));

  TempDir dir;
  write_text(dir / "page.html", page);
  // Off the network: no background requests, no updates, no sync, no QUIC; a fresh profile.
  std::string command = "timeout 120 " + chromium +
                        " --headless --disable-gpu --disable-quic --no-first-run"
                        " --disable-background-networking --disable-component-update"
                        " --disable-sync --user-data-dir=" +
                        (dir / "profile").string();
  if (::geteuid() == 0) command += " --no-sandbox";  // the sandbox refuses to run as root
  // Standard output and standard error go to separate files, so that browser messages cannot mix
  // with the DOM.
  command += " --dump-dom file://" + (dir / "page.html").string() + " >" +
             (dir / "dom.html").string() + " 2>" + (dir / "stderr.txt").string();
  const int status = std::system(command.c_str());
  const std::string dom = read_text(dir / "dom.html");
  // Skips only if the browser failed and printed nothing. Failure with some output still goes on
  // to the checks, and success with an empty DOM fails at the assertion below.
  if (status != 0 && dom.empty()) {
    GTEST_SKIP() << "chromium could not start (status " << status << "):\n"
                 << read_text(dir / "stderr.txt");
  }
  // The printed DOM also holds the script's source, but that creates the element through
  // createElement, so this search finds only the finished result.
  const std::size_t from = dom.find("<pre id=\"result\">");
  ASSERT_NE(from, std::string::npos) << "the checks did not run:\n" << dom;
  const std::size_t to = dom.find("</pre>", from);
  // 17 is the length of the opening tag searched for above.
  const std::string result = dom.substr(from + 17, to - from - 17);
  // Comparing the whole text makes the FAIL lines appear in the test's message, as they stand
  // before DONE.
  EXPECT_EQ(result, "DONE");
}

}  // namespace
}  // namespace plx
