// Typing a full page of Japanese text (about 400 characters at 24 px) through
// a text canvas: one character per call as the typing pass draws it, and the
// whole page at once as the at-once mode does (the reveal on and off), with
// the installed Japanese font and glyphs cached after the first page; and the
// layout of a selection of eight options.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "display/text_canvas.h"
#include "interpreter/selection_layout.h"
#include "platform/cp932.h"
#include "platform/glyph_face.h"
#include "shell/system_data.h"

namespace {

using namespace zavo;

// About 400 characters: kana, kanji and punctuation, with line breaks.
std::vector<std::string> PageTokens() {
  const std::string utf8 =
      "蝉の声が遠くで響いている。夕暮れの光が木々の間からこぼれて、足元の石畳を金色に染めていた。"
      "「ねえ、この古い小径の先に何があるのか、君は知ってる？」と由香は言った。"
      "僕は首を振った。誰も教えてくれなかったし、自分で確かめたこともない。"
      "風が吹いて、竹の葉がさらさらと鳴った。遠くの山は薄紫に霞み、空には一番星が光り始めている。"
      "「行ってみようよ。きっと何かが待っている」由香の声は小さかったが、その目は輝いていた。"
      "僕たちは並んで歩き出した。石畳はやがて土の道になり、道はゆるやかに森の奥へと続いていく。"
      "木の根を跨ぎ、苔むした岩を回り込むと、小さな祠が見えてきた。"
      "祠の前には誰が供えたのか、白い花が一輪置かれている。由香はしゃがみこんで、そっと手を合わせた。"
      "「ここ、子供の頃に来たことがある気がする」彼女はそう呟いて、少しだけ笑った。"
      "夜の帳が下りる前に、僕たちは来た道を戻ることにした。";
  const std::string text = cp932::FromUtf8(utf8);
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size();) {
    char t[8];
    i += NextTextToken(text.c_str(), i, t);
    tokens.emplace_back(t);
  }
  return tokens;
}

struct Page {
  std::unique_ptr<platform::GlyphFace> face;
  FontStyle style;
  TextCanvas canvas;
  Surface target{};
  std::vector<std::string> tokens = PageTokens();
  Page(bool reveal) {
    face = platform::OpenGameFace(24, 0, 400, cp932::FromUtf8("ＭＳ ゴシック"));
    if (face == nullptr) face = std::make_unique<platform::FixedGlyphFace>(24, 24);
    style.Height = 24;
    style.ShadowX = 2;
    style.ShadowY = 2;
    style.ShadowStrength = 60;
    style.Font = face.get();
    canvas.Create(680, 440, 24, true);
    canvas.SetAuxImage(reveal ? 1 : 0);
    CreateSurface(&target, 680, 440, true);
  }
  ~Page() { ReleaseSurface(&target); }
  void Type() {
    const uint8_t white[3] = {255, 255, 255};
    canvas.Clear(&target);
    Rect glyph{};
    for (const std::string& t : tokens) canvas.PutChar(&target, style, white, false, t.c_str(), &glyph, true);
    while (canvas.RevealPending()) canvas.RevealStep(&target);
  }
};

void BM_PageAtOnce(benchmark::State& state) {
  Page page(state.range(0) != 0);
  page.Type();  // the glyph cache is filled once
  for (auto _ : state) {
    page.Type();
    benchmark::DoNotOptimize(page.target.AlphaPlane);
  }
  state.counters["chars"] = double(page.tokens.size());
}
BENCHMARK(BM_PageAtOnce)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OneCharacter(benchmark::State& state) {
  Page page(true);
  page.Type();
  const uint8_t white[3] = {255, 255, 255};
  size_t i = 0;
  page.canvas.Clear(&page.target);
  for (auto _ : state) {
    if (i == page.tokens.size()) {
      state.PauseTiming();
      page.canvas.Clear(&page.target);
      i = 0;
      state.ResumeTiming();
    }
    page.canvas.PutChar(&page.target, page.style, white, false, page.tokens[i++].c_str(), nullptr, true);
  }
}
BENCHMARK(BM_OneCharacter)->Unit(benchmark::kMicrosecond);

void BM_FirstPageColdCache(benchmark::State& state) {
  for (auto _ : state) {
    Page page(false);
    page.Type();
  }
}
BENCHMARK(BM_FirstPageColdCache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SelectionLayout(benchmark::State& state) {
  SelLayoutInput in;
  in.Mode = 0;
  in.AnchorX = 400;
  in.AnchorY = 300;
  in.FrameW = 48;
  in.FrameH = 48;
  in.Spacing = 12;
  in.Margin = 24;
  const std::vector<int32_t> widths = {120, 300, 220, 180, 90, 260, 310, 150};
  for (auto _ : state) benchmark::DoNotOptimize(LayoutSelection(in, widths));
}
BENCHMARK(BM_SelectionLayout);

}  // namespace
