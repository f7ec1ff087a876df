// Image files and textures, with no display (faked SDL video and a GL driver that only
// counts its calls). Pictures of 1024x1024 (ImageMagick's plasma) are made at start in a
// temporary folder.
//  - decoding MB/s (of RGBA pixels) of the Targa, BMP, PNG and JPEG decoders, beside the
//    JPEG library's own decoding loop (what djpeg runs) and beside the djpeg and ImageMagick
//    programs on the same files; the JPEG decoder also interleaved with the library's loop
//    from memory and from the file (medians, the figures to go by on a loaded machine);
//  - the engine's DEFLATE decoder beside zlib's on the PNG's compressed data;
//  (uploads are measured with a real driver in bench_render_frame);
//  - 640x480 JPEG frames a second (video capture at quality 90) beside the JPEG library
//    compressing the same RGB pixels as cjpeg does.
//   build/release/bench_render_images --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "common/lib/inflate.h"
#include "renderer/r_image_decode.h"
#include "renderer/r_local.h"
#include "support/engine_fixture.h"
#include "support/fake_sdl_video.h"
#include "support/gl_recorder.h"
#include "support/renderer_host.h"
#include "support/services.h"

namespace {

constexpr int SIDE = 1024;

std::string ImageMagick() {
  for (const char* path : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im6"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "convert";
}

std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Fixtures {
  test::RendererHost host;
  test::FakeSdlVideo sdl;
  test::GlRecorder driver;
  std::string folder;
  std::vector<uint8_t> tga, bmp, png, jpg, pixels640;
  Fixtures() {
    test::DiscardPrints();
    driver.record = false;
    gfxconfig_t config;
    const renderexports_t* re = host.Load();
    if (test::CatchError([&] { re->prepareRegistration(&config); }) != -1) {
      fprintf(stderr, "the renderer did not start: %s\n%s\n", host.lastError.c_str(), host.Printed().c_str());
      abort();
    }
    char pattern[] = "/tmp/tazu-bench-images-XXXXXX";
    folder = mkdtemp(pattern);
    const std::string source = folder + "/source.miff";
    Run("-size 1024x1024 -seed 3 plasma:fractal " + source);
    Run(source + " -type TrueColor " + folder + "/pic.tga");
    Run(source + " -type TrueColor BMP3:" + folder + "/pic.bmp");
    Run(source + " PNG24:" + folder + "/pic.png");
    Run(source + " -quality 90 " + folder + "/pic.jpg");
    Run("-size 640x480 -seed 4 plasma:fractal -depth 8 rgba:" + folder + "/capture.rgba");
    tga = ReadWhole(folder + "/pic.tga");
    bmp = ReadWhole(folder + "/pic.bmp");
    png = ReadWhole(folder + "/pic.png");
    jpg = ReadWhole(folder + "/pic.jpg");
    pixels640 = ReadWhole(folder + "/capture.rgba");
  }
  void Run(const std::string& arguments) const {
    const std::string command = ImageMagick() + " " + arguments;
    if (std::system(command.c_str()) != 0) abort();
  }
};

Fixtures& F() {
  static Fixtures* fixtures = new Fixtures;
  return *fixtures;
}

void Decode(benchmark::State& state, imagebytesdecoder_t decode, const std::vector<uint8_t>& file) {
  for (auto _ : state) {
    uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    decode("bench", file.data(), static_cast<int>(file.size()), &pixels, &width, &height);
    if (!pixels || width != SIDE) abort();
    ri.zoneFree(pixels);
  }
  state.SetBytesProcessed(state.iterations() * SIDE * SIDE * 4);
}

void BM_DecodeTGA(benchmark::State& state) { Decode(state, R_DecodeTGA, F().tga); }
void BM_DecodeBMP(benchmark::State& state) { Decode(state, R_DecodeBMP, F().bmp); }
void BM_DecodePNG(benchmark::State& state) { Decode(state, R_DecodePNG, F().png); }
void BM_DecodeJPG(benchmark::State& state) { Decode(state, R_DecodeJPG, F().jpg); }

// The JPEG library's decoding loop into RGB rows, as djpeg runs it: from the file through the
// library's file source (4096 bytes a read, djpeg's default) when one is given, else from
// the bytes in memory.
void LibraryDecodeOnce(const std::vector<uint8_t>& bytes, FILE* file, std::vector<uint8_t>& rgb) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_decompress(&cinfo);
  if (file) {
    jpeg_stdio_src(&cinfo, file);
  } else {
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  }
  jpeg_read_header(&cinfo, TRUE);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = rgb.data() + cinfo.output_scanline * SIDE * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  benchmark::DoNotOptimize(rgb.data());
}

void BM_LibraryDecodeJPG(benchmark::State& state) {
  const std::vector<uint8_t>& file = F().jpg;
  std::vector<uint8_t> rgb(SIDE * SIDE * 3);
  for (auto _ : state) {
    LibraryDecodeOnce(file, nullptr, rgb);
  }
  state.SetBytesProcessed(state.iterations() * SIDE * SIDE * 4);
}

// The decoder and both library loops in turn (the order rotates every round), so that the
// machine's load falls on all alike; medians of single decodes. The decoder's figure is
// given with and without the release of its picture (the zone fills freed memory).
double jpegMedians[4];  // microseconds: decoder, decoder and release, library from memory, from the file

void BM_DecodeJPGInterleaved(benchmark::State& state) {
  const std::vector<uint8_t>& file = F().jpg;
  const std::string path = F().folder + "/pic.jpg";
  std::vector<uint8_t> rgb(SIDE * SIDE * 3);
  std::vector<double> times[4];  // decoder, decoder and release, library from memory, from the file
  int64_t round = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; turn++) {
      const int way = static_cast<int>((turn + round) % 3);
      const auto start = std::chrono::steady_clock::now();
      if (way == 0) {
        uint8_t* pixels = nullptr;
        int width = 0, height = 0;
        R_DecodeJPG("bench", file.data(), static_cast<int>(file.size()), &pixels, &width, &height);
        const auto decoded = std::chrono::steady_clock::now();
        if (!pixels || width != SIDE) abort();
        ri.zoneFree(pixels);
        times[0].push_back(std::chrono::duration<double, std::micro>(decoded - start).count());
        times[1].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        continue;
      }
      if (way == 1) {
        LibraryDecodeOnce(file, nullptr, rgb);
      } else {
        FILE* stream = fopen(path.c_str(), "rb");
        if (!stream) abort();
        LibraryDecodeOnce(file, stream, rgb);
        fclose(stream);
      }
      times[way + 1].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    round++;
  }
  for (int i = 0; i < 4; i++) {
    std::sort(times[i].begin(), times[i].end());
    jpegMedians[i] = times[i][times[i].size() / 2];
  }
  state.counters["decoder_us"] = jpegMedians[0];
  state.counters["decoder_release_us"] = jpegMedians[1];
  state.counters["library_memory_us"] = jpegMedians[2];
  state.counters["library_file_us"] = jpegMedians[3];
}

// The last run's medians, printed at the end.
struct JpegRatios {
  ~JpegRatios() {
    const double* m = jpegMedians;
    if (m[0] > 0) {
      printf("\nJPEG 1024x1024, interleaved medians: decoder %.0f us (%.0f with the release), the library's loop "
             "from memory %.0f us, from the file as djpeg reads it %.0f us\n"
             "  decoder speed: %.3fx the memory loop's (%.3fx with the release), %.3fx the file loop's (%.3fx)\n",
             m[0], m[1], m[2], m[3], m[2] / m[0], m[2] / m[1], m[3] / m[0], m[3] / m[1]);
    }
  }
} jpegRatios;

// A program decoding the file (process start included), as a user would run it.
void Program(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) abort();
  }
  state.SetBytesProcessed(state.iterations() * SIDE * SIDE * 4);
}

void BM_ProgramDjpeg(benchmark::State& state) { Program(state, "djpeg -outfile /dev/null " + F().folder + "/pic.jpg"); }
void BM_ProgramConvert(benchmark::State& state) {
  static const char* const names[] = {"pic.tga", "pic.bmp", "pic.png"};
  Program(state, ImageMagick() + " " + F().folder + "/" + names[state.range(0)] + " rgba:/dev/null");
}

// The raw DEFLATE data of the PNG: its IDAT chunks joined, without the zlib wrapper.
std::vector<uint8_t> PngDeflateData() {
  const std::vector<uint8_t>& png = F().png;
  std::vector<uint8_t> stream;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = static_cast<uint32_t>(png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
    if (!memcmp(&png[at + 4], "IDAT", 4)) stream.insert(stream.end(), &png[at + 8], &png[at + 8] + length);
    at += 12 + length;
  }
  return std::vector<uint8_t>(stream.begin() + 2, stream.end() - 4);
}

constexpr size_t PNG_DATA = static_cast<size_t>(SIDE) * (SIDE * 3 + 1);

void BM_InflateEngine(benchmark::State& state) {
  const std::vector<uint8_t> data = PngDeflateData();
  std::vector<uint8_t> out(PNG_DATA);
  for (auto _ : state) {
    size_t outSize = out.size();
    size_t inSize = data.size();
    if (Com_InflateRaw(out.data(), &outSize, data.data(), &inSize) != INFLATE_OK || outSize != PNG_DATA) abort();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(PNG_DATA));
}

void BM_InflateZlib(benchmark::State& state) {
  const std::vector<uint8_t> data = PngDeflateData();
  std::vector<uint8_t> out(PNG_DATA);
  for (auto _ : state) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    inflateEnd(&z);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(PNG_DATA));
}

void BM_JpegCapture640(benchmark::State& state) {
  Fixtures& f = F();
  std::vector<uint8_t> out(640 * 480 * 4);
  for (auto _ : state) {
    if (WriteJPGToBuffer(out.data(), static_cast<int>(out.size()), 90, 640, 480, f.pixels640.data()) <= 0) abort();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}

// The JPEG library compressing the same pixels as RGB, as cjpeg -quality 90 -sample 1x1 does.
void BM_LibraryCompress640(benchmark::State& state) {
  Fixtures& f = F();
  std::vector<uint8_t> rgb(640 * 480 * 3);
  for (int i = 0; i < 640 * 480; i++) memcpy(&rgb[i * 3], &f.pixels640[i * 4], 3);
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = 640;
    cinfo.image_height = 480;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = rgb.data() + cinfo.next_scanline * 640 * 3;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}

BENCHMARK(BM_DecodeTGA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBMP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePNG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJPG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryDecodeJPG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJPGInterleaved)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ProgramDjpeg)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_ProgramConvert)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_InflateEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegCapture640)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryCompress640)->Unit(benchmark::kMillisecond);

struct Cleanup {
  ~Cleanup() {
    std::error_code ignored;
    if (!F().folder.empty()) std::filesystem::remove_all(F().folder, ignored);
  }
} cleanup;

}  // namespace
