// Typing a full page of Japanese text (about 400 characters at 24 px) through
// a text canvas: one character per call as the typing pass draws it, and the
// whole page at once as the at-once mode does (the reveal on and off), with
// the installed Japanese font and glyphs cached after the first page; the
// live typing loop, where the script thread's scheduler types a page at the
// text speed while a thread takes the frame requests as the render thread
// does; and the layout of a selection of eight options. The table after the
// run gives each page as a multiple of the page typed at once without the
// reveal, and one character as a multiple of its share of that page.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratios.h"
#include "display/text_canvas.h"
#include "interpreter/interpreter.h"
#include "interpreter/interpreter_state.h"
#include "interpreter/selection_layout.h"
#include "platform/cp932.h"
#include "platform/glyph_face.h"
#include "script/script_context.h"
#include "shell/game_clock.h"
#include "shell/process_state.h"
#include "shell/system_data.h"
#include "support/game_folder.h"
#include "support/render_loop.h"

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

// --- the live typing loop ---------------------------------------------------------

constexpr int kGameW = 800, kGameH = 600;
constexpr uint32_t kLiveTextSpeedMs = 10;

// Three lines of the demo's length, as a scenario types them.
const char* kLivePage =
    "\"蝉の声が遠くで響いている。夕暮れの光が木々の間からこぼれて、\"\nD\n"
    "\"足元の石畳を金色に染めていた。由香は立ち止まって空を見上げた。\"\nD\n"
    "\"「ねえ、この古い小径の先に何があるのか、君は知ってる？」\"\n";

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double WallSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// An in-process game of the demo's size with its message window, a page
// scenario, and a thread that takes every frame request (composing the
// headless frame) as the render thread does; made with the tests' fixtures.
// Built once and left to the end of the process, like the engine's globals
// it uses; its folder is removed.
struct LiveGame {
  std::string dir;
  std::optional<test::RenderLoop> renderer;

  LiveGame() {
    dir = test::PrepareInProcessGame("text-bench", "textbench", "TextBenchKey");
    if (dir.empty()) std::abort();
    SystemSettings& s = Settings();
    std::snprintf(s.FontFace, sizeof s.FontFace, "%s", cp932::FromUtf8("ＭＳ ゴシック").c_str());
    const uint32_t banks[6] = {8, 8, 8, 8, 8, 8};
    std::memcpy(s.BankSizes, banks, sizeof banks);
    test::UseSmallMessageWindowLayout(s);
    s.Fonts[0] = FontStyle{};
    s.Fonts[0].Height = 24;
    s.Fonts[0].Weight = 400;
    s.Fonts[0].ShadowX = 2;
    s.Fonts[0].ShadowY = 2;
    s.Fonts[0].ShadowStrength = 70;
    s.DefaultFont = 0;
    s.TextSpeed = uint16_t(kLiveTextSpeedMs);
    s.TextPutFade = 1;
    std::memset(s.TextColour, 255, 3);
    MsgWndStyle& m = g_SystemData.MsgWnd[0];
    m = MsgWndStyle{};
    m.TextX = 60;
    m.TextY = 446;
    m.TextWidth = 680;
    m.TextHeight = 130;
    StartScenarioNo = 1;
    ScriptTeardownPauseMs = 0;
    QuitFlag = 0;
    test::WriteScenarioForSettings(1, "MsgWndShow 2\nDisp\n" + std::string(kLivePage) + "R\nend:\nGOTO @end\n");
    test::PrepareRenderer(kGameW, kGameH);
    MainClock.Start(1);
    renderer.emplace();
  }

  ~LiveGame() {
    renderer.reset();
    std::filesystem::remove_all(dir);
  }

  // Types the page from its start until R waits, adding the scheduler's CPU
  // and wall seconds of it (the context's making left out); returns the
  // characters typed.
  size_t TypePage(double& cpu, double& wall) {
    ScriptContext ctx;
    SchedulerPacer pacer;
    const double c0 = ThreadCpuSeconds(), w0 = WallSeconds();
    // Bounded for a scheduler that would never wait: a minute's worth of spinning.
    for (int64_t i = 0; i < 100000000; ++i) {
      RunSchedulerCycle(ctx, true);
      if (ctx.MessageWait != 0) break;
      pacer.Pace();
    }
    cpu += ThreadCpuSeconds() - c0;
    wall += WallSeconds() - w0;
    return std::strlen(CurrentMessageText) / 2;
  }
};

LiveGame& Live() {
  static LiveGame* game = [] {
    auto* g = new LiveGame;
    std::atexit([] { delete &Live(); });
    return g;
  }();
  return *game;
}

// The scheduler's CPU time over the wall time of a typed page (cpu_share,
// 1.0 is a whole core), and the milliseconds of CPU per character.
void BM_TypingPageLive(benchmark::State& state) {
  LiveGame& game = Live();
  double cpu = 0, wall = 0;
  size_t chars = 0;
  for (auto _ : state) chars += game.TypePage(cpu, wall);
  state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
  state.counters["cpu_ms_per_char"] = chars > 0 ? cpu * 1000 / double(chars) : 0;
  state.counters["ms_per_char"] = chars > 0 ? wall * 1000 / double(chars) : 0;
}
BENCHMARK(BM_TypingPageLive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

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

// The live page's time is the scheduler's CPU time on this thread.
int main(int argc, char** argv) {
  return zavo::bench::RunWithRatios(argc, argv, [](const zavo::bench::RatioReporter& r) {
    const std::string page = "BM_PageAtOnce/0";
    r.PrintTable("text page", {{page, ""},
                               {"BM_PageAtOnce/1", page},
                               {"BM_FirstPageColdCache/iterations:3", page},
                               {"BM_TypingPageLive/iterations:1/real_time", page}},
                 "ms", 1e6);
    r.PrintTable("one step", {{"BM_OneCharacter", page, double(PageTokens().size())}, {"BM_SelectionLayout", ""}},
                 "us", 1e3);
  });
}
