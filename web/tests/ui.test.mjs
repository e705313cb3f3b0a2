// kvx ui in a real browser (Debian's chromium, headless, driven by
// playwright-core) against `kvx ui --device` a `kvx serve` on loopback: the
// token, the tree, entry with its refusal and its write, the read-only view
// of a second browser, a trend. Each view is saved as a screenshot.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const KVX = process.env.KVX || path.join(root, "build/dev/kvx");
const SHOTS = process.env.KVX_SHOTS || path.join(root, "build/browser");
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
fs.mkdirSync(SHOTS, { recursive: true });

// A kvx process of our own, its output kept; resolves once `pattern` shows.
function start(args, pattern) {
  const proc = spawn(KVX, args, { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, NO_COLOR: "1" } });
  const p = { proc, out: "" };
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`kvx ${args.join(" ")}: no ${pattern} within 60 s:\n${p.out}`)), 60000);
    const take = (chunk) => {
      p.out += chunk;
      const m = p.out.match(pattern);
      if (m && !p.match) {
        p.match = m;
        clearTimeout(timer);
        resolve(p);
      }
    };
    proc.stdout.on("data", take);
    proc.stderr.on("data", take);
    proc.on("exit", (code) => { if (!p.match) { clearTimeout(timer); reject(new Error(`kvx ${args.join(" ")} ended (${code}):\n${p.out}`)); } });
  });
}

let served, ui, browser, url, origin, device;
// The writes the served instrument received: command 145 requests.
const writesAtInstrument = () => (served.out.match(/<- .* cmd 145 /g) || []).length;
// Every request the served instrument received that is not a read.
const changesAtInstrument = () => (served.out.match(/^<- .*\((\w+)\)$/gm) || []).filter((l) => !/\(read_\w+\)$/.test(l)).length;

before(async () => {
  served = await start(["serve", "-v", "--hartip", "127.0.0.1:0"], /on (hartip:\/\/127\.0\.0\.1:\d+)/);
  device = served.match[1];
  ui = await start(["--device", device, "ui", "--listen", "127.0.0.1:0", "--no-browser"], /(http:\/\/127\.0\.0\.1:\d+)\/\?token=[0-9a-f]+/);
  url = ui.match[0];
  origin = ui.match[1];
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
});

after(async () => {
  if (browser) await browser.close();
  for (const p of [ui, served]) if (p) p.proc.kill("SIGTERM");
});


// The page's status bits are those of the served instrument's last reply.
// The served instrument's printout reaches this process through a pipe and
// may come after the page has shown the reply: it is read again, for at most
// ten seconds, until its last reply is the one the page shows.
async function statusAsServed(page) {
  await page.locator("[data-testid=status-byte]", { hasText: "0x" }).waitFor();
  let last, shown;
  for (const deadline = Date.now() + 10000; ;) {
    const acks = [...served.out.matchAll(/^-> .* status 0x([0-9A-F]{2})/gm)];
    assert.ok(acks.length > 0, served.out);
    last = acks[acks.length - 1][1];
    shown = await page.locator("[data-testid=status-byte]").innerText();
    if (new RegExp("0x" + last + "$").test(shown) || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.match(shown, new RegExp("0x" + last + "$"));
  const byte = parseInt(last, 16);
  for (let bit = 0; bit < 8; bit++) {
    assert.equal(await page.locator(`#status-bits li[data-bit="${bit}"]`).getAttribute("data-set"), String(((byte >> bit) & 1) === 1), "bit " + bit);
  }
  return byte;
}

async function operatorPage() {
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 }, acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(url);
  return { context, page };
}

test("the page opens with the token and is refused without it", { timeout: 60000 }, async () => {
  for (const [address, status] of [[origin + "/", 401], [origin + "/api/menu", 401], [origin + "/app.js", 401], [origin + "/?token=00", 401]]) {
    const res = await fetch(address, { redirect: "manual" });
    assert.equal(res.status, status, address);
  }
  const { context, page } = await operatorPage();
  assert.equal(new URL(page.url()).search, "", "the token leaves the address bar");
  await page.getByText("KLT540").first().waitFor();
  await page.locator("#identity td", { hasText: "LT-101" }).waitFor();
  assert.ok((await page.locator("#status-bits li").count()) === 8);
  await statusAsServed(page);
  await page.screenshot({ path: path.join(SHOTS, "identity.png"), fullPage: true });
  // Each language gives the page's own words and the description's texts.
  await page.selectOption("#lang", "de");
  await page.locator("nav button[data-view=identity]", { hasText: "Gerät" }).waitFor();
  await page.selectOption("#lang", "en");
  await context.close();
  assert.match(ui.out, /401 GET \/ from 127\.0\.0\.1: no token/);
});

test("every language gives the page's words and the description's texts", { timeout: 60000 }, async () => {
  const { context, page } = await operatorPage();
  const cases = [
    { lang: "en", tab: "Menu", root: "Online", trend: "Trend" },
    { lang: "de", tab: "Menü", root: "Online", trend: "Verlauf" },
    { lang: "fr", tab: "Menu", root: "Exploitation", trend: "Tendance" },
    { lang: "kt", tab: "Menyuu", root: "onnrainn", trend: "Torenndo" },
  ];
  for (const c of cases) {
    await page.selectOption("#lang", c.lang);
    await page.click("nav button[data-view=menu]");
    assert.equal(await page.locator("nav button[data-view=menu]").innerText(), c.tab, c.lang);
    assert.equal(await page.locator("nav button[data-view=trend]").innerText(), c.trend, c.lang);
    await page.locator("#crumbs button", { hasText: c.root }).waitFor();
    if (c.lang === "fr") await page.screenshot({ path: path.join(SHOTS, "menu-fr.png"), fullPage: true });
  }
  // The choice is kept for the next visit.
  await page.reload();
  await page.locator("nav button[data-view=menu]", { hasText: "Menyuu" }).waitFor();
  assert.equal(await page.locator("#lang").inputValue(), "kt");
  await page.selectOption("#lang", "en");
  await context.close();
});

test("the menu tree is read level by level, with values and units", { timeout: 60000 }, async () => {
  const { context, page } = await operatorPage();
  await page.click("nav button[data-view=menu]");
  await page.click("[data-menu=Configure]");
  await page.click("[data-menu=Main_function_1]");
  const cell = page.locator("[data-testid=value-empty_calibration_1]");
  await cell.waitFor();
  assert.match(await page.locator("tr[data-variable=empty_calibration_1]").innerText(), /EMPTY CALIBRATION\s+8\.000\s+m/);
  await page.screenshot({ path: path.join(SHOTS, "menu.png"), fullPage: true });
  // What a message points to next comes as a mention; the page says it in
  // its own words, and no mark reaches the person.
  assert.equal(await page.evaluate(() => mentioned({ a: ["x \u0001b\u0002tag\u0003 y"] }, "de").a[0]), "x das Element tag y");
  assert.ok(!/[\u0001-\u0003]/.test(await page.locator("body").innerText()));
  await context.close();
});

test("entry: a wrong value is refused at the field and nothing goes out; a right one is written and read back", { timeout: 90000 }, async () => {
  const { context, page } = await operatorPage();
  await page.fill("#operator-name", "Alice");
  await page.click("#claim");
  await page.locator("[data-testid=holder]", { hasText: "You operate" }).waitFor();
  await page.click("nav button[data-view=menu]");
  await page.click("[data-menu=Configure]");
  await page.click("[data-menu=Main_function_1]");

  const before = writesAtInstrument();
  await page.click("[data-edit=full_calibration_1]");
  await page.fill("[data-input=full_calibration_1]", "9999");
  await page.click("[data-write=full_calibration_1]");
  await page.click("[data-confirm=full_calibration_1]");
  const refusal = page.locator("[data-refusal=full_calibration_1]");
  await refusal.filter({ hasText: "from 0 to 80" }).waitFor();
  assert.equal(await refusal.innerText(), "full_calibration_1: 9999 is not a number from 0 to 80");
  await page.screenshot({ path: path.join(SHOTS, "entry-refused.png"), fullPage: true });
  assert.equal(writesAtInstrument(), before, "nothing was written for the wrong value");

  await page.fill("[data-input=full_calibration_1]", "6");
  await page.click("[data-write=full_calibration_1]");
  await page.click("[data-confirm=full_calibration_1]");
  await page.locator("#menu-message", { hasText: "written" }).waitFor();
  assert.match(await page.locator("[data-testid=value-full_calibration_1]").innerText(), /^6/);
  assert.equal(writesAtInstrument(), before + 1);
  await page.screenshot({ path: path.join(SHOTS, "entry-written.png"), fullPage: true });
  // The write shows in the instrument's status: the bits of its last reply.
  await page.click("nav button[data-view=identity]");
  await statusAsServed(page);
  await page.screenshot({ path: path.join(SHOTS, "identity-after-write.png"), fullPage: true });
  // The instrument holds it: read by another host.
  const read = execFileSync(KVX, ["--device", device, "read", "full_calibration_1"], { encoding: "utf8" });
  assert.match(read, /full_calibration_1\): 6 m/);

  // A second browser sees who operates and gets no entry.
  const other = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  const second = await other.newPage();
  await second.goto(url);
  await second.locator("[data-testid=holder]", { hasText: "Alice operates" }).waitFor();
  await second.click("nav button[data-view=menu]");
  await second.click("[data-menu=Configure]");
  await second.click("[data-menu=Main_function_1]");
  await second.locator("[data-testid=value-full_calibration_1]").waitFor();
  assert.equal(await second.locator("[data-edit]").count(), 0);
  await second.screenshot({ path: path.join(SHOTS, "read-only.png"), fullPage: true });
  // Nor can it write behind the page's back.
  const res = await second.evaluate(async () => (await fetch("/api/write", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name: "full_calibration_1", value: "7" }) })).status);
  assert.equal(res, 409);
  assert.equal(writesAtInstrument(), before + 1);
  await other.close();
  await page.click("#release");
  await context.close();
});

test("a trend gains points over a few seconds and exports them", { timeout: 60000 }, async () => {
  const { context, page } = await operatorPage();
  await page.click("nav button[data-view=trend]");
  await page.locator("#trend-choice input").first().waitFor();
  await page.click("#trend-start");
  await page.locator("[data-testid=trend-count]", { hasText: /^[3-9] samples|^\d\d+ samples/ }).waitFor({ timeout: 20000 });
  assert.ok((await page.locator("#plots .uplot").count()) >= 1);
  await page.screenshot({ path: path.join(SHOTS, "trend.png"), fullPage: true });
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#trend-csv")]);
  const csv = fs.readFileSync(await download.path(), "utf8").trim().split("\n");
  assert.ok(csv.length >= 4, csv.join("\n"));
  assert.match(csv[0], /^time,/);
  // Closing the tab ends its stream; the server stays up.
  await context.close();
  const res = await fetch(origin + "/", { redirect: "manual" });
  assert.equal(res.status, 401);
});

async function openMethod(page, menus, name) {
  await page.fill("#operator-name", "Bob");
  await page.click("#claim");
  await page.locator("[data-testid=holder]", { hasText: "You operate" }).waitFor();
  await page.click("nav button[data-view=menu]");
  for (const m of menus) await page.click(`[data-menu=${m}]`);
  await page.click(`[data-method=${name}]`);
  await page.locator("dialog#method[open]").waitFor();
}

test("a method runs as a dialog: its live display refreshes, Abort takes its abort path and nothing is written", { timeout: 90000 }, async () => {
  const { context, page } = await operatorPage();
  const before = changesAtInstrument();
  await openMethod(page, ["Configure", "Diagnostic"], "last_diag_meth");
  const message = page.locator("[data-testid=method-message]");
  await message.filter({ hasText: "LAST DIAGNOSTIC" }).waitFor();
  const first = await message.innerText();
  // Live: the value is read again and shown again.
  await page.waitForFunction((t) => { const m = document.querySelector("[data-testid=method-message]"); return m && m.innerText !== t; }, first, { timeout: 20000 });
  await page.screenshot({ path: path.join(SHOTS, "method.png"), fullPage: true });
  await page.click("#method-abort");
  const outcome = page.locator("[data-testid=method-outcome]");
  await outcome.waitFor();
  assert.equal(await outcome.getAttribute("data-outcome"), "aborted");
  await page.locator("#method-body", { hasText: "The instrument was not changed." }).waitFor();
  await page.screenshot({ path: path.join(SHOTS, "method-aborted.png"), fullPage: true });
  assert.equal(changesAtInstrument(), before, "no write after the abort");
  await page.click("#method-close");
  await page.click("#release");
  await context.close();
});

test("closing the tab during a method takes its abort path; nothing is written", { timeout: 90000 }, async () => {
  const { context, page } = await operatorPage();
  const before = changesAtInstrument();
  const ended = (ui.out.match(/method last_diag_meth: aborted/g) || []).length;
  await openMethod(page, ["Configure", "Diagnostic"], "last_diag_meth");
  await page.locator("[data-testid=method-message]").filter({ hasText: "LAST DIAGNOSTIC" }).waitFor();
  await context.close();
  for (let i = 0; i < 100 && (ui.out.match(/method last_diag_meth: aborted/g) || []).length === ended; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal((ui.out.match(/method last_diag_meth: aborted/g) || []).length, ended + 1, ui.out);
  assert.equal(changesAtInstrument(), before, "no write after the tab closed");
  // The closed page is no longer heard of: its hold on the instrument lapses
  // and another browser may take control.
  const other = await browser.newContext();
  const page2 = await other.newPage();
  await page2.goto(url);
  await page2.locator("[data-testid=holder]", { hasText: "Bob operates" }).waitFor();
  await page2.locator("[data-testid=holder]", { hasText: "until you take control" }).waitFor({ timeout: 30000 });
  await other.close();
});

test("parameter sets: upload to a file, compare it with the changed instrument, download it back with a backup", { timeout: 120000 }, async () => {
  const { context, page } = await operatorPage();
  await page.fill("#operator-name", "Carol");
  await page.click("#claim");
  await page.locator("[data-testid=holder]", { hasText: "You operate" }).waitFor();
  await page.click("nav button[data-view=sets]");
  const [upload] = await Promise.all([page.waitForEvent("download", { timeout: 60000 }), page.click("#set-upload")]);
  const file = path.join(SHOTS, "uploaded-set.json");
  await upload.saveAs(file);
  const set = JSON.parse(fs.readFileSync(file, "utf8"));
  assert.equal(set.format, "kvx-parameter-set");
  await page.locator("[data-testid=set-upload-done]", { hasText: upload.suggestedFilename() }).waitFor();

  // The file's offline tree, with the file's values.
  await page.setInputFiles("#set-file", file);
  await page.click("#set-offline");
  await page.click("[data-offline-menu=Configure] > summary");
  await page.click("[data-offline-menu=Main_function_1] > summary");
  const offlineRow = page.locator("tr[data-offline-variable=full_calibration_1]");
  await offlineRow.waitFor();
  const inFile = set.variables.find((v) => v.name === "full_calibration_1");
  assert.ok(inFile, "the set holds full_calibration_1");
  assert.match(await offlineRow.innerText(), new RegExp("FULL CALIBRATION\\s+" + inFile.value + "\\s+m"));
  await page.screenshot({ path: path.join(SHOTS, "sets-offline.png"), fullPage: true });

  // Another host changes the instrument; the comparison shows it.
  execFileSync(KVX, ["--device", device, "write", "full_calibration_1=42"], { encoding: "utf8" });
  await page.setInputFiles("#set-file", file);
  await page.click("#set-compare");
  const row = page.locator("tr[data-difference=full_calibration_1]");
  await row.waitFor({ timeout: 60000 });
  assert.match(await row.innerText(), /42/);
  await page.screenshot({ path: path.join(SHOTS, "sets-compare.png"), fullPage: true });

  // The file written back: a backup first, then only what differs.
  const before = writesAtInstrument();
  await page.click("#set-download");
  await page.click("#set-confirm-yes");
  await page.locator("[data-testid=set-written]").waitFor({ timeout: 60000 });
  assert.match(await page.locator("#set-result").innerText(), /Written: .*full_calibration_1/);
  assert.ok(writesAtInstrument() > before);
  await page.locator("[data-backup]").waitFor();
  await page.screenshot({ path: path.join(SHOTS, "sets-download.png"), fullPage: true });
  const read = execFileSync(KVX, ["--device", device, "read", "full_calibration_1"], { encoding: "utf8" });
  assert.doesNotMatch(read, /: 42 m/);

  // A file that is no set is refused, and nothing is written.
  const bad = path.join(SHOTS, "not-a-set.json");
  fs.writeFileSync(bad, "{\"format\": \"something else\"}\n");
  const writes = writesAtInstrument();
  await page.setInputFiles("#set-file", bad);
  await page.click("#set-download");
  await page.click("#set-confirm-yes");
  await page.locator("[data-testid=set-refusal]").filter({ hasText: /\S/ }).waitFor();
  assert.equal(writesAtInstrument(), writes);
  await page.click("#release");
  await context.close();
});

test("the table editor: the table above its questions, a wrong line refused in the dialog, Abort writes nothing", { timeout: 90000 }, async () => {
  const { context, page } = await operatorPage();
  const before = changesAtInstrument();
  await openMethod(page, ["Configure", "Linearization_1"], "edit_table_1");
  const table = page.locator("[data-testid=method-table]");
  await table.waitFor();
  assert.equal(await table.locator("tr").count(), 33, "a heading and 32 lines");
  const input = page.locator("[data-testid=method-input]");
  await input.fill("0");
  await input.press("Enter");
  await page.locator("#method-rejected", { hasText: "0 is not one of" }).waitFor();
  await input.fill("3");
  await input.press("Enter");
  await page.locator("#method-body", { hasText: "INPUT LEVEL" }).waitFor();
  assert.equal(await table.locator("tr").count(), 33, "the table is still shown");
  await page.locator("[data-testid=method-input]").fill("1.5");
  await page.locator("[data-testid=method-input]").press("Enter");
  await page.locator("#method-body", { hasText: "INPUT VOLUME" }).waitFor();
  await page.screenshot({ path: path.join(SHOTS, "method-table.png"), fullPage: true });
  await page.click("#method-abort");
  await page.locator("[data-testid=method-outcome][data-outcome=aborted]").waitFor();
  assert.equal(changesAtInstrument(), before, "nothing written after the abort");
  await page.click("#method-close");
  await page.click("#release");
  await context.close();
});
