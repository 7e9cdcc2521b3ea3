// The page's script, appended to emscripten's loader (so `Module` is the
// module). All the work on pictures and GRP files is the module's: this
// script hands it files, shows what it gives back and offers the downloads.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const status = $("status");

  // ---- the module's results -------------------------------------------------

  // Copies `bytes` into the module's memory; the caller frees the pointer.
  function copyIn(bytes) {
    const ptr = Module._malloc(Math.max(bytes.length, 1));
    if (!ptr) throw new Error("out of memory");
    Module.HEAPU8.set(bytes, ptr);
    return ptr;
  }

  function cString(text) {
    const size = Module.lengthBytesUTF8(text) + 1;
    const ptr = Module._malloc(size);
    if (!ptr) throw new Error("out of memory");
    Module.stringToUTF8(text, ptr, size);
    return ptr;
  }

  // The JSON of a result, with copies of its blocks (r.blob(k)); frees the result.
  function takeResult(result) {
    if (!result) throw new Error("out of memory");
    try {
      const json = JSON.parse(Module.UTF8ToString(Module._grp_web_json(result)));
      const blocks = [];
      for (let k = 0, n = Module._grp_web_blob_count(result); k < n; k++) {
        const ptr = Module._grp_web_blob(result, k);
        blocks.push(Module.HEAPU8.slice(ptr, ptr + Module._grp_web_blob_size(result, k)));
      }
      json.blob = (k) => blocks[k];
      return json;
    } finally {
      Module._grp_web_free(result);
    }
  }

  function paletteNameFor(name) {
    const arg = cString(name);
    try {
      const out = Module._grp_web_palette_name(arg);
      if (!out) return "";
      const text = Module.UTF8ToString(out);
      Module._free(out);
      return text;
    } finally {
      Module._free(arg);
    }
  }

  // ---- small page helpers ---------------------------------------------------

  function element(tag, attrs, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "class") e.className = v;
      else if (k === "text") e.textContent = v;
      else e.setAttribute(k, v);
    }
    for (const c of children) if (c) e.append(c);
    return e;
  }

  function zoom() {
    return Number(document.querySelector('input[name="zoom"]:checked').value);
  }

  // A canvas of the picture's own size, shown larger by CSS without smoothing.
  function pictureCanvas(width, height, rgba, label, kind) {
    const canvas = element("canvas", { width, height, role: "img", "aria-label": label, class: "picture " + (kind || "") });
    if (width > 0 && height > 0) {
      const ctx = canvas.getContext("2d");
      ctx.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, height), 0, 0);
    }
    canvas.dataset.width = width;
    canvas.dataset.height = height;
    sizeCanvas(canvas);
    return canvas;
  }

  function sizeCanvas(canvas) {
    canvas.style.width = canvas.dataset.width * zoom() + "px";
    canvas.style.height = canvas.dataset.height * zoom() + "px";
  }

  // A file name as the page hands it out: its last part only, so that a
  // chosen name such as "..\..\x.png" cannot name a place outside the
  // folder a download or an unpacked zip goes to.
  function baseName(name) {
    const last = name.split(/[\\/]/).pop();
    return last === "" || last === "." || last === ".." ? "_" : last;
  }

  function downloadLink(name, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    return element("a", { href: url, download: baseName(name), class: "button download", text: "Download " + name });
  }

  function lines(list, cls) {
    if (!list || list.length === 0) return null;
    return element("ul", { class: cls }, ...list.map((t) => element("li", { text: t })));
  }

  const format = (n) => Number(n).toLocaleString("en-US");

  // ---- the zip of several pairs (stored entries, no compression) -------------

  const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      t[n] = c >>> 0;
    }
    return t;
  })();

  function crc32(bytes) {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  // files: [{name, bytes}] -> the bytes of a zip archive.
  function makeZip(files) {
    const encoder = new TextEncoder();
    const parts = [];
    const central = [];
    let offset = 0;
    for (const f of files) {
      const name = encoder.encode(baseName(f.name));
      const crc = crc32(f.bytes);
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 20, true);
      local.setUint16(6, 0x0800, true);  // names in UTF-8
      local.setUint16(8, 0, true);       // stored
      local.setUint32(14, crc, true);
      local.setUint32(18, f.bytes.length, true);
      local.setUint32(22, f.bytes.length, true);
      local.setUint16(26, name.length, true);
      parts.push(new Uint8Array(local.buffer), name, f.bytes);
      const entry = new DataView(new ArrayBuffer(46));
      entry.setUint32(0, 0x02014b50, true);
      entry.setUint16(4, 20, true);
      entry.setUint16(6, 20, true);
      entry.setUint16(8, 0x0800, true);
      entry.setUint32(16, crc, true);
      entry.setUint32(20, f.bytes.length, true);
      entry.setUint32(24, f.bytes.length, true);
      entry.setUint16(28, name.length, true);
      entry.setUint32(42, offset, true);
      central.push(new Uint8Array(entry.buffer), name);
      offset += 30 + name.length + f.bytes.length;
    }
    const centralSize = central.reduce((n, p) => n + p.length, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, files.length, true);
    end.setUint16(10, files.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    return new Blob([...parts, ...central, new Uint8Array(end.buffer)], { type: "application/zip" });
  }

  // ---- View: GRP files with or without their palette files ---------------------

  const isPaletteName = (name) => /\.pal$/i.test(name);

  async function viewFiles(fileList) {
    const files = await Promise.all(
      Array.from(fileList).map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
    const palettes = files.filter((f) => isPaletteName(f.name));
    const images = files.filter((f) => !isPaletteName(f.name));
    const out = $("view-results");
    out.replaceChildren();
    if (images.length === 0) {
      out.append(element("p", { class: "error", text: "No GRP file among the files given (only palette files)." }));
      return;
    }
    for (const image of images) {
      const wanted = paletteNameFor(image.name);
      let palette = palettes.find((p) => p.name === wanted) ||
                    palettes.find((p) => p.name.toLowerCase() === wanted.toLowerCase());
      // One picture and one palette file: they belong together whatever their names.
      if (!palette && images.length === 1 && palettes.length === 1) palette = palettes[0];
      out.append(viewOne(image, palette));
    }
    status.textContent = "Showing " + images.length + (images.length === 1 ? " GRP file." : " GRP files.");
  }

  function viewOne(image, palette) {
    const grpPtr = copyIn(image.bytes);
    const palPtr = palette ? copyIn(palette.bytes) : 0;
    const grpName = cString(image.name);
    const palName = cString(palette ? palette.name : "");
    let r;
    try {
      r = takeResult(Module._grp_web_view(grpName, grpPtr, image.bytes.length, palName, palPtr,
                                          palette ? palette.bytes.length : 0, palette ? 1 : 0));
    } finally {
      for (const p of [grpPtr, palPtr, grpName, palName]) if (p) Module._free(p);
    }
    const card = element("article", { class: "card", "data-file": image.name, "data-ok": r.ok ? "1" : "0" });
    card.append(element("h3", { text: image.name }));
    if (!r.ok) {
      const fault = element("p", { class: "error", role: "alert", text: image.name + ": " + r.error });
      if (r.offset !== undefined) fault.dataset.offset = r.offset;
      card.append(fault);
      return card;
    }
    const facts = element("dl", { class: "facts" });
    const fact = (k, v) => facts.append(element("dt", { text: k }), element("dd", { text: v }));
    fact("Size", r.width + " × " + r.height + " pixels");
    fact("File", format(r.bytes) + " bytes (raw " + format(r.raw_bytes) + " bytes, ratio " + (r.ratio ?? "none") + ")");
    fact("Tokens", format(r.runs) + " runs, " + format(r.literals) + " literals");
    fact("Palette", r.palette ? r.palette + (r.swatches ? "" : " (invalid)") : "none");
    card.append(facts);
    if (r.note) card.append(element("p", { class: "note", text: image.name + ": " + r.note }));
    const canvas = pictureCanvas(r.width, r.height, r.blob(r.rgba), image.name + ", " + r.width + " by " + r.height);
    card.append(element("div", { class: "pictures" }, element("figure", {}, canvas)));
    if (r.png !== undefined) card.append(downloadLink(image.name + ".png", r.blob(r.png), "image/png"));
    if (r.swatches) card.append(swatchTable(r.swatches, r.colours));
    return card;
  }

  function swatchTable(swatches, colours) {
    const table = element("table", { class: "swatches" });
    table.append(element("caption", { text: "Palette entries 0–127: red, green, blue at 5 bits (0–31)" }));
    for (let row = 0; row < 8; row++) {
      const tr = element("tr");
      for (let col = 0; col < 16; col++) {
        const k = row * 16 + col;
        const [r, g, b] = swatches[k];
        const [r8, g8, b8] = colours[k];
        const chip = element("span", { class: "chip", "aria-hidden": "true" });
        chip.style.background = `rgb(${r8}, ${g8}, ${b8})`;
        tr.append(element("td", { title: `entry ${k}: ${r}, ${g}, ${b}` }, chip,
                          element("span", { class: "index", text: String(k) }),
                          element("span", { class: "value", text: `${r},${g},${b}` })));
      }
      table.append(tr);
    }
    return table;
  }


  // ---- Convert: pictures to NAME.GRP + NAME.pal ---------------------------------

  let convertInputs = [];  // the pictures last chosen: [{name, bytes}]
  let paletteFile = null;  // --palette: {name, bytes}
  let runNumber = 0;

  // The options as the request takes them, or a refusal in the words of the
  // tool's command line for a number out of its range.
  function convertOptions() {
    const on = (id) => $(id).checked && !$(id).disabled;
    const number = (option, id, low, high) => {
      const text = $(id).value.trim();
      const n = Number(text);
      if (!/^\d+$/.test(text) || n < low || n > high) {
        throw new RangeError(`${option}: Value ${text} not in range ${low} to ${high}`);
      }
      return n;
    };
    return {
      exact: on("opt-exact"),
      colors: on("opt-reduce") ? number("--colors", "opt-colors", 2, 128) : 0,
      dither: on("opt-dither"),
      background: on("opt-background") ? $("opt-background-colour").value.toUpperCase() : "",
      alphaThreshold: on("opt-threshold") ? number("--alpha-threshold", "opt-threshold-value", 1, 255) : 0,
      transparentIndex: on("opt-key") ? number("--transparent-index", "opt-key-value", 0, 127) : -1,
      shared: on("opt-shared"),
      frames: on("opt-frames"),
    };
  }

  // The options the tool takes together: --exact excludes --colors,
  // --palette and --shared-palette; --palette excludes --shared-palette.
  function updateOptions() {
    const exact = $("opt-exact").checked;
    $("opt-reduce").disabled = exact;
    $("opt-colors").disabled = exact || !$("opt-reduce").checked;
    $("opt-shared").disabled = exact || paletteFile !== null;
    $("opt-palette").disabled = exact;
    $("opt-background-colour").disabled = !$("opt-background").checked;
    $("opt-threshold-value").disabled = !$("opt-threshold").checked;
    $("opt-key-value").disabled = !$("opt-key").checked;
    $("opt-palette-clear").disabled = paletteFile === null;
  }

  // Runs the tool's steps on the pictures, in a folder of the module's own
  // file system that holds them under their own names.
  function convertInModule(inputs, options) {
    const dir = "/run" + ++runNumber;
    Module.FS.mkdir(dir);
    Module.FS.chdir(dir);
    const written = [];
    try {
      const names = [];
      for (const f of inputs) {
        Module.FS.writeFile(f.name, f.bytes);
        written.push(f.name);
        names.push(f.name);
      }
      const request = Object.assign({ inputs: names }, options);
      if (paletteFile && !options.exact) {
        const name = names.includes(paletteFile.name) ? "palette-" + paletteFile.name : paletteFile.name;
        Module.FS.writeFile(name, paletteFile.bytes);
        written.push(name);
        request.palette = name;
      }
      const text = cString(JSON.stringify(request));
      try {
        return takeResult(Module._grp_web_convert(text));
      } finally {
        Module._free(text);
      }
    } finally {
      for (const name of written) Module.FS.unlink(name);
      Module.FS.chdir("/");
      Module.FS.rmdir(dir);
    }
  }

  async function convertFiles(fileList) {
    const files = await Promise.all(
      Array.from(fileList).map(async (f) => ({ name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) })));
    // One file a name: the module's folder holds them by name.
    convertInputs = files.filter((f, i) => files.findIndex((g) => g.name === f.name) === i);
    convert();
  }

  function convert() {
    const summary = $("convert-summary");
    const out = $("convert-results");
    summary.replaceChildren();
    out.replaceChildren();
    if (convertInputs.length === 0) return;
    let options;
    try {
      options = convertOptions();
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
      summary.append(lineList([{ kind: "error", text: e.message }]));
      status.textContent = "Nothing converted.";
      return;
    }
    const t0 = performance.now();
    const r = convertInModule(convertInputs, options);
    document.body.dataset.moduleMs = (performance.now() - t0).toFixed(1);
    const runLines = r.lines.filter((l) => !r.files.some((f) => f.lines.some((m) => m.text === l.text)));
    summary.append(lineList(runLines));
    const pairs = [];
    for (const f of r.files) {
      const card = element("article", { class: "card", "data-input": f.input, "data-ok": f.ok ? "1" : "0" });
      card.append(element("h3", { text: f.input }), lineList(f.lines));
      if (f.original || f.outputs.length) {
        const pictures = element("div", { class: "pictures" });
        if (f.original) {
          pictures.append(element("figure", {},
            pictureCanvas(f.original.width, f.original.height, r.blob(f.original.rgba), f.input + " as read", "original"),
            element("figcaption", { text: "Original: " + f.original.kind })));
        }
        for (const o of f.outputs) {
          if (!o.result) continue;
          pictures.append(element("figure", { "data-grp": o.grp_name },
            pictureCanvas(o.result.width, o.result.height, r.blob(o.result.rgba), o.grp_name + " with " + o.pal_name, "result"),
            element("figcaption", { text: o.grp_name + ": " + format(o.result.bytes) + " bytes, " + format(o.result.runs) +
              " runs, ratio " + (o.result.ratio ?? "none") })));
        }
        card.append(pictures);
      }
      for (const o of f.outputs) {
        const grp = r.blob(o.grp), pal = r.blob(o.pal);
        card.append(downloadLink(o.grp_name, grp, "application/octet-stream"), downloadLink(o.pal_name, pal, "application/octet-stream"));
        pairs.push({ name: o.grp_name, bytes: grp }, { name: o.pal_name, bytes: pal });
      }
      // The palette once: with --frames every frame has the same one.
      const first = f.outputs.find((o) => o.result && o.result.swatches);
      if (first) card.append(swatchTable(first.result.swatches, first.result.colours));
      out.append(card);
    }
    if (pairs.length > 2) {
      const link = element("a", { href: URL.createObjectURL(makeZip(pairs)), download: "grp-files.zip", class: "button download",
                                  text: "Download all " + pairs.length / 2 + " pairs (grp-files.zip)" });
      summary.append(link);
    }
    const ms = performance.now() - t0;
    document.body.dataset.convertMs = ms.toFixed(1);
    const saved = r.files.filter((f) => f.outputs.length > 0).length;
    status.textContent = r.error ? "Nothing converted." :
      `Converted ${saved} of ${r.files.length} ${r.files.length === 1 ? "picture" : "pictures"} in ${ms.toFixed(0)} ms.`;
  }

  function lineList(list) {
    if (!list || list.length === 0) return "";
    return element("ul", { class: "lines" }, ...list.map((l) => element("li", { class: l.kind, text: l.text })));
  }

  function setupConvert() {
    $("convert-files").addEventListener("change", (e) => run(async () => {
      await convertFiles(e.target.files);
      e.target.value = "";
    }));
    dropZone($("convert-drop"), convertFiles);
    $("opt-palette").addEventListener("change", (e) => run(async () => {
      const f = e.target.files[0];
      paletteFile = f ? { name: f.name, bytes: new Uint8Array(await f.arrayBuffer()) } : null;
      updateOptions();
    }));
    $("opt-palette-clear").addEventListener("click", () => {
      paletteFile = null;
      $("opt-palette").value = "";
      updateOptions();
    });
    for (const id of ["opt-exact", "opt-reduce", "opt-background", "opt-threshold", "opt-key"]) $(id).addEventListener("change", updateOptions);
    $("convert-again").addEventListener("click", () => run(async () => convert()));
    updateOptions();
  }

  // ---- wiring -----------------------------------------------------------------

  function dropZone(zone, handle) {
    zone.addEventListener("dragover", (e) => {
      e.preventDefault();
      zone.classList.add("over");
    });
    zone.addEventListener("dragleave", () => zone.classList.remove("over"));
    zone.addEventListener("drop", (e) => {
      e.preventDefault();
      zone.classList.remove("over");
      if (e.dataTransfer.files.length) run(() => handle(e.dataTransfer.files));
    });
  }

  // Runs one step of the page, showing a failure instead of losing it.
  async function run(step) {
    document.body.dataset.busy = "1";
    try {
      await step();
    } catch (e) {
      status.textContent = "Something went wrong: " + e.message;
    } finally {
      document.body.dataset.busy = "0";
      document.body.dataset.steps = Number(document.body.dataset.steps || 0) + 1;
    }
  }

  function start() {
    $("view-files").addEventListener("change", (e) => run(async () => {
      await viewFiles(e.target.files);
      e.target.value = "";  // the same file chosen again is read again
    }));
    dropZone($("view-drop"), viewFiles);
    for (const radio of document.querySelectorAll('input[name="zoom"]')) {
      radio.addEventListener("change", () => document.querySelectorAll("canvas.picture").forEach(sizeCanvas));
    }
    const canConvert = typeof Module._grp_web_convert === "function";
    if (canConvert) setupConvert();
    else $("convert").hidden = true;
    document.body.dataset.convert = canConvert ? "1" : "0";
    status.textContent = "Ready.";
    document.body.dataset.ready = "1";
  }

  // The page test's way in: the same steps as the file choosers.
  window.grpPage = { viewFiles, makeZip };


  Module.onAbort = (what) => {
    status.textContent = "The page's module stopped: " + what + ". Reload the page to start again.";
  };
  if (Module.calledRun) start();
  else Module.onRuntimeInitialized = start;
})();
