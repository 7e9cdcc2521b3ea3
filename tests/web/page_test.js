// The web page in a real browser: headless Chromium, driven through
// puppeteer-core, against the built page served on 127.0.0.1. Each case
// hands the page files through its own file choosers and compares what it
// gives (the downloads, the canvas) with what the grp tool gives for the
// same files.
//
//   node page_test.js --site DIR --grp TOOL --samples DIR [--only NAME] [--time]
//
// Exit 0: all passed; 1: a case failed (or, with CI=true, it cannot run);
// 77: skipped (no browser or no tool).
"use strict";

const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const { execFileSync, spawnSync } = require("child_process");

const SKIP = 77;
const args = {};
for (let i = 2; i < process.argv.length; i++) {
  const a = process.argv[i];
  if (a === "--time") args.time = true;
  else args[a.replace(/^--/, "")] = process.argv[++i];
}

// Under CI (CI=true) a test that cannot run fails: nothing passes untested there.
function skip(why) {
  console.log("SKIPPED: " + why);
  if (process.env.CI === "true") {
    console.log("FAIL: the test cannot run, and CI=true");
    process.exit(1);
  }
  process.exit(SKIP);
}

const chromium = args.chromium || "/usr/bin/chromium";
if (!fs.existsSync(chromium)) skip("no Chromium at " + chromium + " (Debian package chromium)");
let puppeteer;
try {
  puppeteer = require("puppeteer-core");
} catch (e) {
  skip("puppeteer-core is not installed (npm ci in tests/web)");
}
if (!args.grp || !fs.existsSync(args.grp)) skip("no grp tool at " + args.grp + " (build the native preset first)");
args.grp = path.resolve(args.grp);
if (!fs.existsSync(path.join(args.site, "grp.js"))) skip("no page at " + args.site);

const work = fs.mkdtempSync(path.join(os.tmpdir(), "grp-web-test-"));
const samples = args.samples;

// ---- the page's server, and what was asked of it ---------------------------------

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm" };

function serve(dir) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const file = path.join(dir, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ""));
    const name = url.pathname === "/" ? path.join(dir, "index.html") : file;
    if (!name.startsWith(dir) || !fs.existsSync(name) || fs.statSync(name).isDirectory()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": types[path.extname(name)] || "application/octet-stream" });
    res.end(fs.readFileSync(name));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// ---- the tool's side ---------------------------------------------------------

// Runs `grp encode` on copies of `inputs` (fixture names) in a folder of
// their own; the outputs by name.
function toolEncode(caseName, inputs, options, palette) {
  const dir = path.join(work, "tool-" + caseName);
  fs.mkdirSync(dir, { recursive: true });
  if (palette) {
    fs.copyFileSync(palette, path.join(dir, path.basename(palette)));
    options = [...options, "--palette", path.basename(palette)];
  }
  const copies = inputs.map((f) => {
    const to = path.join(dir, path.basename(f));
    fs.copyFileSync(f, to);
    return to;
  });
  let output = "";
  let ok = true;
  try {
    output = execFileSync(args.grp, ["encode", ...options, ...copies], { cwd: dir, encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  } catch (e) {
    ok = false;
    output = (e.stdout || "") + (e.stderr || "");
  }
  const files = {};
  for (const f of fs.readdirSync(dir)) {
    if (/\.(GRP|pal)$/.test(f) && !inputs.some((i) => path.basename(i) === f) && !(palette && path.basename(palette) === f)) files[f] = fs.readFileSync(path.join(dir, f));
  }
  return { ok, output: output.split(dir + path.sep).join(""), files };
}

// ---- fixtures ----------------------------------------------------------------

function magick(...a) {
  execFileSync("convert", a, { stdio: ["ignore", "ignore", "pipe"] });
}

function makeFixtures() {
  const f = (n) => path.join(work, n);
  // Truecolour gradient, more than 128 colours: refused plainly, reduced with --colors.
  magick("-size", "64x48", "-seed", "3", "plasma:", "-define", "png:color-type=2", f("gradient.png"));
  // A GIF whose index 0 is the transparent key.
  magick("-size", "40x30", "xc:none", "-fill", "#20a040", "-draw", "circle 20,15 20,4", "-fill", "#d03010",
         "-draw", "rectangle 2,2 10,10", f("keyed.gif"));
  // A 1024 x 1024 picture of few colours, for the time a convert takes.
  magick("-size", "1024x1024", "-seed", "1", "plasma:fractal", "-colors", "100", "-depth", "8", "-type", "TrueColor",
         "-define", "png:color-type=2", f("large.png"));
  // Partly transparent pixels (alpha 128) over an opaque field, and fully transparent corners.
  magick("-size", "32x24", "xc:none", "-fill", "#3060c0", "-draw", "rectangle 4,4 27,19", "-fill", "#ff000080",
         "-draw", "rectangle 8,8 20,14", "-define", "png:color-type=6", f("translucent.png"));
  // An animation of three frames, the second drawn over the first, with a key.
  magick("-size", "24x16", "xc:#204080", "(", "-size", "8x8", "xc:#e0c020", ")", "-geometry", "+2+2", "-composite",
         "(", "-clone", "0", "-fill", "#c03030", "-draw", "rectangle 10,4 18,12", ")",
         "(", "-clone", "0", "-fill", "#30c030", "-draw", "circle 12,8 12,2", ")", "-delete", "0", "-set", "delay", "10",
         "-loop", "0", f("walk.gif"));
  // A lossless WebP of few colours, and a JPEG photograph.
  magick("-size", "40x30", "xc:#3366cc", "-fill", "#ffcc00", "-draw", "circle 20,15 20,5", "-define", "webp:lossless=true",
         f("sun.webp"));
  magick("-size", "64x48", "-seed", "5", "plasma:", "-quality", "85", f("photo.jpg"));
  // A PNG cut short, and a file that is no picture.
  fs.writeFileSync(f("cut.png"), fs.readFileSync(path.join(samples, "title.png")).subarray(0, 300));
  fs.writeFileSync(f("notes.txt"), "not a picture\n");
  // A damaged GRP: a count byte at the start of a row.
  fs.writeFileSync(f("damaged.GRP"), Buffer.from([0x01, 0x83, 0x02, 0xff, 0x85, 0xff, 0xff]));
  return f;
}

// ---- the page ----------------------------------------------------------------

// Hands `files` to a file chooser and waits until the page has shown what they give.
async function choose(page, selector, files) {
  const before = await page.evaluate(() => Number(document.body.dataset.steps || 0));
  const input = await page.$(selector);
  await input.uploadFile(...files);
  await page.waitForFunction((n) => Number(document.body.dataset.steps || 0) > n, { timeout: 120000 }, before);
}

// The bytes behind each download link of the convert results, by file name.
async function downloads(page) {
  const list = await page.evaluate(async () => {
    const out = {};
    for (const a of document.querySelectorAll("#convert a[download]")) {
      const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
      out[a.getAttribute("download")] = Array.from(bytes);
    }
    return out;
  });
  const files = {};
  for (const [k, v] of Object.entries(list)) files[k] = Buffer.from(v);
  return files;
}

async function setOptions(page, options) {
  await page.evaluate((o) => {
    const set = (id, v) => {
      const e = document.getElementById(id);
      if (e.type === "checkbox") e.checked = v;
      else e.value = v;
    };
    set("opt-exact", o.includes("--exact"));
    const colors = o.indexOf("--colors");
    set("opt-reduce", colors >= 0);
    if (colors >= 0) set("opt-colors", o[colors + 1]);
    set("opt-dither", o.includes("--dither"));
    const bg = o.indexOf("--background");
    set("opt-background", bg >= 0);
    if (bg >= 0) set("opt-background-colour", o[bg + 1].toLowerCase());
    for (const [option, id] of [["--alpha-threshold", "opt-threshold"], ["--transparent-index", "opt-key"]]) {
      const at = o.indexOf(option);
      set(id, at >= 0);
      if (at >= 0) set(id + "-value", o[at + 1]);
    }
    set("opt-shared", o.includes("--shared-palette"));
    set("opt-frames", o.includes("--frames"));
    document.getElementById("opt-shared").dispatchEvent(new Event("change"));
    for (const id of ["opt-exact", "opt-reduce", "opt-background", "opt-threshold", "opt-key"]) {
      document.getElementById(id).dispatchEvent(new Event("change"));
    }
  }, options);
}

// The lines the page shows for the convert (notes and refusals), as the tool prints them.
async function convertLines(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll("#convert-summary li, #convert-results li"))
    .map((e) => e.textContent));
}

// ---- checks ------------------------------------------------------------------

const failures = [];
function check(name, ok, detail) {
  console.log((ok ? "ok   " : "FAIL ") + name + (ok || !detail ? "" : "\n       " + detail));
  if (!ok) failures.push(name);
}

function sameBytes(name, got, want) {
  if (!got) return check(name, false, "no such download");
  const at = got.findIndex((b, i) => b !== want[i]);
  check(name, got.length === want.length && at < 0,
        `got ${got.length} bytes, want ${want.length}` + (at >= 0 ? `, first difference at ${at}` : ""));
}

// The colours of a GRP + palette pair, pixel by pixel, as `grp decode` gives them (read back in the browser).
async function toolDecodedPixels(page, grpFile, palette) {
  const png = grpFile + ".png";
  // (A palette file of another name is given with -p, from the GRP file's folder, as the page names it.)
  const decoded = spawnSync(args.grp, ["decode", "--yes", ...(palette ? ["-p", palette] : []), path.basename(grpFile)],
                            { cwd: path.dirname(grpFile), encoding: "utf8" });
  const warning = decoded.stderr.trim();
  const bytes = Array.from(fs.readFileSync(png));
  const pixels = await page.evaluate(async (b) => {
    const bitmap = await createImageBitmap(new Blob([new Uint8Array(b)], { type: "image/png" }),
                                           { colorSpaceConversion: "none", premultiplyAlpha: "none" });
    const c = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = c.getContext("2d");
    ctx.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, data: Array.from(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data) };
  }, bytes);
  return Object.assign(pixels, { warning });
}

async function canvasPixels(page, selector) {
  return page.evaluate((s) => {
    const c = document.querySelector(s);
    if (!c) return null;
    return { width: c.width, height: c.height, data: Array.from(c.getContext("2d").getImageData(0, 0, c.width, c.height).data) };
  }, selector);
}

// The set of colours a picture uses, as "r,g,b" strings.
function colourSet(pixels) {
  const set = new Set();
  for (let i = 0; i < pixels.data.length; i += 4) set.add(pixels.data.slice(i, i + 3).join(","));
  return set;
}

// ---- the cases ---------------------------------------------------------------

async function main() {
  const fixture = makeFixtures();
  const sample = (n) => path.join(samples, n);
  const server = await serve(path.resolve(args.site));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "grp-web-chromium-"));
  const flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile];
  if (process.getuid && process.getuid() === 0) flags.push("--no-sandbox");
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args: flags, ignoreDefaultArgs: true });
  const requests = [];
  const page = await browser.newPage();
  page.on("request", (r) => requests.push(r.url()));
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  await page.goto(origin + "/", { waitUntil: "load" });
  await page.waitForFunction(() => document.body.dataset.ready === "1", { timeout: 30000 });

  const only = (name) => !args.only || args.only === name;

  // Convert: the page's downloads are the tool's files, byte for byte.
  const convertCases = [
    { name: "sample palette PNG", inputs: [sample("title.png")], options: [] },
    { name: "sample BMP", inputs: [sample("title.bmp")], options: [] },
    { name: "keyed GIF", inputs: [fixture("keyed.gif")], options: [] },
    { name: "RGB PNG refused without --colors", inputs: [fixture("gradient.png")], options: [], refused: true },
    { name: "RGB PNG with --colors 64", inputs: [fixture("gradient.png")], options: ["--colors", "64"], reduced: true },
    { name: "RGB PNG with --colors 32 --dither", inputs: [fixture("gradient.png")], options: ["--colors", "32", "--dither"], reduced: true },
    { name: "keyed GIF with --transparent-index 5", inputs: [fixture("keyed.gif")], options: ["--transparent-index", "5"] },
    { name: "RGBA PNG refused", inputs: [fixture("translucent.png")], options: [], refused: true },
    { name: "RGBA PNG with --background", inputs: [fixture("translucent.png")], options: ["--background", "#FFFFFF"] },
    { name: "RGBA PNG with --alpha-threshold and --transparent-index", inputs: [fixture("translucent.png")],
      options: ["--alpha-threshold", "100", "--transparent-index", "127"] },
    { name: "out-of-range --colors refused as the tool's command line words it", inputs: [sample("title.png")],
      options: ["--colors", "200"], refused: true, usage: true },
    { name: "keyed GIF onto a --palette file, refused", inputs: [fixture("keyed.gif")], options: [], palette: sample("title.pal"), refused: true },
    { name: "keyed GIF onto a --palette file with --colors 128", inputs: [fixture("keyed.gif")], options: ["--colors", "128"],
      palette: sample("title.pal"), reduced: true },
    { name: "lossless WebP", inputs: [fixture("sun.webp")], options: [] },
    { name: "JPEG with --colors 32 --dither", inputs: [fixture("photo.jpg")], options: ["--colors", "32", "--dither"], reduced: true },
    { name: "a PNG cut short and a file that is no picture", inputs: [fixture("cut.png"), fixture("notes.txt")], options: [],
      refused: true },
    { name: "animated GIF with --frames", inputs: [fixture("walk.gif")], options: ["--frames"] },
    { name: "animated GIF without --frames", inputs: [fixture("walk.gif")], options: [] },
    { name: "two inputs for one output", inputs: [sample("title.png"), sample("title.bmp")], options: [] },
    { name: "several with --shared-palette", inputs: [sample("title.png"), fixture("keyed.gif")], options: ["--shared-palette"] },
  ];
  if (!(await page.evaluate(() => document.body.dataset.convert === "1"))) {
    console.log("SKIPPED the convert cases: this build of the page has no picture readers");
    convertCases.length = 0;
  }
  for (const c of convertCases) {
    if (!only(c.name)) continue;
    const want = toolEncode(c.name.replace(/\W+/g, "-"), c.inputs, c.options, c.palette);
    await setOptions(page, c.options);
    if (c.palette) await choose(page, "#opt-palette", [c.palette]);
    await choose(page, "#convert-files", c.inputs);
    const got = await downloads(page);
    const lines = await convertLines(page);
    if (c.refused) {
      check(c.name + ": refused", !want.ok && Object.keys(got).length === 0, "tool ok " + want.ok + ", page files " + Object.keys(got));
    } else {
      check(c.name + ": the tool's files", Object.keys(want.files).sort().join() ===
            Object.keys(got).filter((n) => !n.endsWith(".zip")).sort().join(),
            "tool " + Object.keys(want.files) + ", page " + Object.keys(got));
      for (const [n, bytes] of Object.entries(want.files)) {
        if (c.reduced && Buffer.compare(bytes, got[n] || Buffer.alloc(0)) !== 0) {
          // libimagequant's choices may differ between builds: then the colours of the result must be within the asked.
          console.log("     " + n + " differs from the tool's; comparing the colours of the result");
          const canvas = await canvasPixels(page, `#convert-results article[data-input="${path.basename(c.inputs[0])}"] canvas.result`);
          check(c.name + ": at most the asked colours", canvas && colourSet(canvas).size <= Number(c.options[1]),
                canvas ? colourSet(canvas).size + " colours" : "no result canvas");
        } else {
          sameBytes(c.name + ": " + n, got[n], bytes);
        }
      }
      if (Object.keys(want.files).length > 2) {
        // The zip holds the same files: unpacked by Python's zipfile, not by the page.
        const zipName = Object.keys(got).find((n) => n.endsWith(".zip"));
        const into = path.join(work, "unzipped-" + c.name.replace(/\W+/g, "-"));
        if (zipName) {
          fs.writeFileSync(into + ".zip", got[zipName]);
          execFileSync("python3", ["-m", "zipfile", "-e", into + ".zip", into]);
        }
        const unpacked = zipName ? fs.readdirSync(into).sort() : [];
        check(c.name + ": one zip of all the pairs", unpacked.join() === Object.keys(want.files).sort().join() &&
              unpacked.every((n) => Buffer.compare(fs.readFileSync(path.join(into, n)), want.files[n]) === 0),
              "zip " + zipName + ": " + unpacked.join());
      }
    }
    if (c.palette) await page.click("#opt-palette-clear");
    // The tool's words: every line it printed about the inputs is on the page.
    // (A refusal of the command line: its first line, not the usage after it.)
    const toolLines = want.output.split("\n").filter((l) => l).slice(0, c.usage ? 1 : undefined).map((l) => l.replace(/^grp: /, ""));
    const missing = toolLines.filter((l) => !lines.some((p) => p === l));
    check(c.name + ": the tool's notes and refusals", toolLines.length > 0 && missing.length === 0, "missing: " + JSON.stringify(missing) + " page: " + JSON.stringify(lines));
  }

  // Chosen names that hold separators and "..": every download and every
  // zip entry is a base name, which cannot leave the folder it is saved to.
  if (only("names with separators") && (await page.evaluate(() => document.body.dataset.convert === "1"))) {
    const evil = fixture("..\\..\\evil.png"), other = fixture("sub\\..\\other.png");
    fs.copyFileSync(sample("title.png"), evil);
    fs.copyFileSync(sample("title.png"), other);
    await setOptions(page, []);
    await choose(page, "#convert-files", [evil, other]);
    const got = await downloads(page);
    const zipName = Object.keys(got).find((n) => n.endsWith(".zip"));
    let entries = [];
    if (zipName) {
      fs.writeFileSync(path.join(work, "names.zip"), got[zipName]);
      entries = execFileSync("python3", ["-c", "import sys, zipfile; print('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                                         path.join(work, "names.zip")]).toString().trim().split("\n");
    }
    const safe = (n) => !/[\\/]/.test(n) && n !== ".." && n !== ".";
    check("names with separators: the downloads are base names", Object.keys(got).length === 5 && Object.keys(got).every(safe),
          JSON.stringify(Object.keys(got)));
    check("names with separators: the zip's entries are base names",
          entries.length === 4 && entries.every(safe) && entries.includes("evil.GRP") && entries.includes("other.pal"),
          JSON.stringify(entries));
  }

  // View: the picture on the canvas is what grp decode gives.
  fs.mkdirSync(fixture("short"));
  fs.writeFileSync(fixture("short/title.pal"), fs.readFileSync(sample("title.pal")).subarray(0, 255));
  const viewCases = [
    { name: "sample GRP with palette", files: [sample("title.GRP"), sample("title.pal")] },
    { name: "sample GRP without palette", files: [sample("title.GRP")], warned: true },
    { name: "sample GRP with a palette file of 255 bytes", files: [sample("title.GRP"), fixture("short/title.pal")], warned: true },
  ];
  for (const c of viewCases) {
    if (!only(c.name)) continue;
    const dir = path.join(work, "view-" + c.name.replace(/\W+/g, "-"));
    fs.mkdirSync(dir, { recursive: true });
    for (const f of c.files) fs.copyFileSync(f, path.join(dir, path.basename(f)));
    const grpFile = path.join(dir, path.basename(c.files[0]));
    await choose(page, "#view-files", c.files);
    const got = await canvasPixels(page, "#view-results canvas.picture");
    const want = await toolDecodedPixels(page, grpFile, c.palette);
    const same = got && got.width === want.width && got.height === want.height && got.data.every((v, i) => v === want.data[i]);
    check(c.name + ": grp decode's pixels", same, got ? `${got.width}x${got.height} vs ${want.width}x${want.height}` : "no canvas");
    const png = await page.evaluate(async () => {
      const a = document.querySelector("#view-results a[download]");
      return a ? { name: a.getAttribute("download"), bytes: Array.from(new Uint8Array(await (await fetch(a.href)).arrayBuffer())) } : null;
    });
    sameBytes(c.name + ": the PNG download is grp decode's PNG", png && Buffer.from(png.bytes), fs.readFileSync(grpFile + ".png"));
    if (c.warned) {
      // The tool's warning, without the system's reason for a file that is not there.
      const note = await page.evaluate(() => document.querySelector("#view-results .note")?.textContent);
      const toolNote = want.warning.replace(/^grp: warning: /, "").replace(": No such file or directory;", ";");
      check(c.name + ": the tool's warning", note === toolNote, `page "${note}", tool "${toolNote}"`);
    }
    if (c.files.length > 1 && !c.warned) {
      const swatches = await page.$$eval("#view-results table.swatches td", (tds) => tds.map((td) => td.querySelector(".value").textContent));
      const pal = fs.readFileSync(c.files[1]);
      const want5 = [];
      for (let k = 0; k < 128; k++) {
        const w = (pal[2 * k] << 8) | pal[2 * k + 1];
        want5.push([(w >> 6) & 31, (w >> 11) & 31, (w >> 1) & 31].join(","));
      }
      check(c.name + ": 128 swatches with the file's 5-bit values", swatches.join(" ") === want5.join(" "),
            swatches.length + " swatches");
    }
  }

  // A damaged file shows the decoder's fault and offset, as the tool words it.
  if (only("damaged GRP")) {
    const damaged = fixture("damaged.GRP");
    let toolError = "";
    try {
      execFileSync(args.grp, ["info", damaged], { stdio: ["ignore", "pipe", "pipe"], encoding: "utf8" });
    } catch (e) {
      toolError = e.stderr.trim().replace("grp: " + damaged + ": ", "");
    }
    await choose(page, "#view-files", [damaged]);
    const shown = await page.evaluate(() => document.querySelector("#view-results .error")?.textContent);
    check("damaged GRP: the decoder's fault and offset", toolError !== "" && shown === "damaged.GRP: " + toolError,
          `page "${shown}", tool "${toolError}"`);
  }

  // The previews at 1x, 2x and 4x: the canvas keeps the picture's own pixels, shown larger without smoothing.
  if (only("zoom")) {
    await setOptions(page, []);
    await choose(page, "#convert-files", [sample("title.png")]);
    const sizes = [];
    for (const z of ["4", "2", "1"]) {
      await page.click(`input[name="zoom"][value="${z}"]`);
      sizes.push(await page.$$eval("#convert-results canvas.picture", (cs) => cs.map((c) =>
        `${c.width}x${c.height}@${c.getBoundingClientRect().width}x${c.getBoundingClientRect().height}:` +
        (/^(pixelated|crisp-edges)$/.test(getComputedStyle(c).imageRendering) ? "nearest" : getComputedStyle(c).imageRendering)).join(" ")));
    }
    const want = ["640x480", "320x240", "160x120"].map((d) => `160x120@${d}:nearest 160x120@${d}:nearest`);
    check("previews at 4x, 2x, 1x, nearest neighbour", sizes.join() === want.join(), sizes.join(" | "));
  }

  // Keyboard: Tab reaches the file choosers, every option and the downloads of the last results.
  if (only("keyboard")) {
    await choose(page, "#convert-files", [sample("title.png")]);
    await choose(page, "#view-files", [sample("title.GRP"), sample("title.pal")]);
    await page.evaluate(() => document.activeElement && document.activeElement.blur());
    const reached = new Set();
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press("Tab");
      reached.add(await page.evaluate(() => {
        const e = document.activeElement;
        return e.id || e.getAttribute("download") || e.getAttribute("name") + "=" + e.value;
      }));
    }
    const wanted = ["convert-files", "opt-exact", "opt-reduce", "opt-dither", "opt-background", "opt-threshold", "opt-key",
                    "opt-shared", "opt-frames", "opt-palette", "convert-again", "zoom=1", "title.GRP", "title.pal",
                    "view-files", "title.GRP.png"];
    const missed = wanted.filter((w) => !reached.has(w));
    check("keyboard: Tab reaches the choosers, the options and the downloads", missed.length === 0, "missed " + missed.join(", "));
  }

  // Dropping files works as choosing them: a GRP file and its palette file dropped onto the View.
  if (only("drop")) {
    const before = await page.evaluate(() => Number(document.body.dataset.steps || 0));
    await page.evaluate((grp, pal) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(grp)], "title.GRP"));
      data.items.add(new File([new Uint8Array(pal)], "title.pal"));
      const zone = document.getElementById("view-drop");
      zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
    }, Array.from(fs.readFileSync(sample("title.GRP"))), Array.from(fs.readFileSync(sample("title.pal"))));
    await page.waitForFunction((n) => Number(document.body.dataset.steps || 0) > n, { timeout: 30000 }, before);
    const facts = await page.$$eval("#view-results dd", (dds) => dds.map((d) => d.textContent).join(" | "));
    check("drop: a GRP file and its palette file", facts.startsWith("160 × 120 pixels") && facts.endsWith("title.pal"), facts);
  }

  // A picture given where a GRP file belongs is named as what it is, as grp info says.
  if (only("picture as GRP")) {
    const r = spawnSync(args.grp, ["info", "title.png"], { cwd: samples, encoding: "utf8" });
    const toolError = r.stderr.trim().replace(/^grp: /, "");
    await choose(page, "#view-files", [sample("title.png")]);
    const shown = await page.evaluate(() => document.querySelector("#view-results .error")?.textContent);
    check("a picture in View: named as what it is", toolError !== "" && shown === toolError, `page "${shown}", tool "${toolError}"`);
  }

  // The page also works opened as a file, with no server.
  if (only("file://")) {
    const local = await browser.newPage();
    local.on("pageerror", (e) => pageErrors.push("file://: " + String(e)));
    await local.goto("file://" + path.resolve(args.site, "index.html"), { waitUntil: "load" });
    const ready = await local.waitForFunction(() => document.body.dataset.ready === "1", { timeout: 30000 }).then(() => true, () => false);
    check("file://: the page loads its module", ready);
    if (ready) {
      await choose(local, "#view-files", [sample("title.GRP"), sample("title.pal")]);
      const shown = await local.evaluate(() => document.querySelector("#view-results dd")?.textContent);
      check("file://: a GRP file is shown", shown === "160 × 120 pixels", shown);
    }
    await local.close();
  }

  if (args.time) {
    // Each picture three times: the first run includes compiling the module's code.
    for (const f of [sample("title.png"), fixture("large.png")]) {
      await setOptions(page, []);
      const times = [];
      for (let run = 0; run < 3; run++) {
        await choose(page, "#convert-files", [f]);
        times.push(await page.evaluate(() => `${document.body.dataset.convertMs} (module ${document.body.dataset.moduleMs})`));
      }
      console.log(`time: ${path.basename(f)}: ${times.join(", ")} ms to convert and show in the page`);
    }
  }

  if (args.screenshot) {
    // The README's picture: the sample converted, at 2x, beside the original.
    await page.setViewport({ width: 1000, height: 1180 });
    await setOptions(page, []);
    await page.click('input[name="zoom"][value="2"]');
    await choose(page, "#convert-files", [sample("title.png")]);
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: args.screenshot });
    console.log("screenshot: " + args.screenshot);
  }

  const cookies = await page.cookies();
  const stored = await page.evaluate(() => localStorage.length + sessionStorage.length + document.cookie.length);
  check("no cookies, nothing stored", cookies.length === 0 && stored === 0, `${cookies.length} cookies, ${stored} stored`);
  check("no page errors", pageErrors.length === 0, pageErrors.join("\n"));
  const outside = requests.filter((u) => !u.startsWith(origin + "/") && !u.startsWith("data:") && !u.startsWith("blob:" + origin));
  check("no request leaves 127.0.0.1 (" + requests.length + " requests)", outside.length === 0, outside.join(" "));

  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(work, { recursive: true, force: true });
  console.log(failures.length ? failures.length + " failed" : "all passed");
  process.exit(failures.length ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
