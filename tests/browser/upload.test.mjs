// The main road in a real browser: the editor's page served by the built editor-server, an
// image uploaded through the editor's own image dialog, the link it puts into the Markdown, the
// preview that loads the stored image back, and the stored file on disk.
//
// Run: node --test tests/browser/upload.test.mjs (CTest does, after `npm ci`).
// Settings from the environment:
//   EDITOR_SERVER_BINARY  the built editor-server (default: build/editor-server)
//   EDITOR_BUILD_DIR      where the screenshots go (default: the binary's folder)
//   CHROMIUM              the browser to drive (default: chromium or chromium-browser on PATH)
// The program listens on port 8080 and nothing else can be chosen, so this test needs the port
// to itself; the browser talks to loopback only.

import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";
import { chromium } from "playwright-core";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const PORT = 8080;
const ORIGIN = `http://localhost:${PORT}`;
const SERVER_BINARY = process.env.EDITOR_SERVER_BINARY || path.join(ROOT, "build", "editor-server");
const BUILD_DIR = process.env.EDITOR_BUILD_DIR || path.dirname(SERVER_BINARY);

// Every wait is bounded; these are limits for a slow machine, not expectations.
const START_LIMIT_MS = 20000;
const UI_LIMIT_MS = 20000;

function find_chromium() {
    if (process.env.CHROMIUM) return process.env.CHROMIUM;
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
        for (const name of ["chromium", "chromium-browser"]) {
            const candidate = path.join(dir, name);
            try {
                fs.accessSync(candidate, fs.constants.X_OK);
                return candidate;
            } catch {
                // not in this folder
            }
        }
    }
    return null;
}

// CRC-32 of PNG chunks (ISO 3309, as the PNG specification gives it).
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
});

function crc32(bytes) {
    let c = 0xffffffff;
    for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function png_chunk(type, data) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "latin1");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, crc]);
}

/// A truecolour PNG of width x height whose pixels depend on `seed`, so that two cases send
/// different bytes.
function make_png(width, height, seed) {
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // colour type: RGB
    const rows = [];
    for (let y = 0; y < height; y++) {
        const row = Buffer.alloc(1 + width * 3); // filter byte 0, then RGB
        for (let x = 0; x < width; x++) {
            row[1 + x * 3] = (x * 5 + seed * 70) & 0xff;
            row[2 + x * 3] = (y * 7 + seed * 30) & 0xff;
            row[3 + x * 3] = ((x ^ y) * 8 + 40) & 0xff;
        }
        rows.push(row);
    }
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        png_chunk("IHDR", ihdr),
        png_chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
        png_chunk("IEND", Buffer.alloc(0)),
    ]);
}

function port_accepts(port) {
    return new Promise((resolve) => {
        const socket = net.connect({ host: "127.0.0.1", port });
        socket.once("connect", () => {
            socket.destroy();
            resolve(true);
        });
        socket.once("error", () => resolve(false));
    });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/// The built program, started in `dir`, with its console kept for failure messages.
class ServerProcess {
    constructor(dir) {
        this.output = "";
        this.exited = null;
        this.child = spawn(SERVER_BINARY, [], { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
        this.child.stdout.on("data", (d) => (this.output += d));
        this.child.stderr.on("data", (d) => (this.output += d));
        this.exit_promise = new Promise((resolve) => {
            this.child.once("exit", (code, signal) => {
                this.exited = { code, signal };
                resolve();
            });
            this.child.once("error", (err) => {
                this.exited = { error: err.message };
                resolve();
            });
        });
    }

    async wait_listening() {
        const deadline = Date.now() + START_LIMIT_MS;
        while (Date.now() < deadline) {
            if (this.exited) break;
            if (await port_accepts(PORT)) return;
            await sleep(100);
        }
        throw new Error(
            `editor-server did not come up on port ${PORT} (exit: ${JSON.stringify(this.exited)})\n` +
                this.output,
        );
    }

    async stop() {
        if (!this.exited) this.child.kill("SIGTERM");
        await Promise.race([this.exit_promise, sleep(5000)]);
        if (!this.exited) {
            this.child.kill("SIGKILL");
            await this.exit_promise;
        }
    }
}

const is_loopback_url = (url) => {
    const { protocol, hostname } = new URL(url);
    if (protocol === "data:" || protocol === "about:" || protocol === "blob:") return true;
    return hostname === "localhost" || hostname === "127.0.0.1" || hostname === "[::1]";
};

describe("editor page in a browser", () => {
    let work_dir;
    let server;
    let browser;

    before(async () => {
        const executable = find_chromium();
        assert.ok(executable, "no chromium found: install Debian's chromium or set CHROMIUM");
        assert.ok(fs.existsSync(SERVER_BINARY), `no built program at ${SERVER_BINARY}`);
        assert.equal(await port_accepts(PORT), false, `port ${PORT} is taken by another program`);

        work_dir = fs.mkdtempSync(path.join(os.tmpdir(), "editor-site-"));
        execFileSync(path.join(ROOT, "scripts", "layout-site.sh"), [work_dir], { stdio: "inherit" });
        server = new ServerProcess(work_dir);
        await server.wait_listening();

        browser = await chromium.launch({
            executablePath: executable,
            headless: true,
            args: [
                "--disable-gpu",
                "--disable-quic",
                "--no-first-run",
                "--disable-background-networking",
                "--disable-component-update",
                "--disable-sync",
                // No name but localhost resolves, so nothing can leave the machine.
                "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost",
            ],
        });
    });

    after(async () => {
        if (browser) await browser.close();
        if (server) await server.stop();
        if (work_dir) fs.rmSync(work_dir, { recursive: true, force: true });
    });

    /// Opens the page in a fresh context, uploads `png` as `file_name` through the image dialog
    /// and checks every step; `shot` names the screenshot.
    async function upload_through_dialog(file_name, png, width, height, shot) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
        const problems = [];
        await context.route("**/*", (route) => {
            if (is_loopback_url(route.request().url())) return route.continue();
            problems.push(`blocked request to ${route.request().url()}`);
            return route.abort();
        });
        const page = await context.newPage();
        page.on("pageerror", (err) => problems.push(`script error: ${err.message}`));
        page.on("dialog", (dialog) => {
            problems.push(`alert: ${dialog.message()}`);
            dialog.dismiss().catch(() => {});
        });
        page.on("requestfailed", (req) => problems.push(`failed: ${req.url()} ${req.failure()?.errorText}`));
        page.on("response", (res) => {
            // The browser's own favicon probe has no route; everything the page asks for must exist.
            if (res.status() >= 400 && !res.url().endsWith("/favicon.ico"))
                problems.push(`status ${res.status()} for ${res.url()}`);
        });

        try {
            const page_answer = await page.goto(`${ORIGIN}/`, { timeout: UI_LIMIT_MS });
            assert.equal(page_answer.status(), 200);
            assert.equal(page_answer.headers()["content-type"], "text/html; charset=utf-8");

            // The editor rendered: toolbar, the code editor, and a preview that marked has filled.
            await page.waitForSelector("#editor .editormd-toolbar i[name='image']", { timeout: UI_LIMIT_MS });
            await page.waitForSelector("#editor .CodeMirror", { timeout: UI_LIMIT_MS });
            await page.waitForSelector("#editor .editormd-preview-container h1", { timeout: UI_LIMIT_MS });
            assert.deepEqual(problems, []);

            // The image goes on a line of its own at the end of the text, where a person would put it.
            await page.click("#editor .CodeMirror-lines");
            await page.keyboard.press("Control+End");
            await page.keyboard.press("Enter");

            await page.click("#editor .editormd-toolbar i[name='image']");
            const dialog = page.locator(".editormd-image-dialog");
            await dialog.waitFor({ state: "visible", timeout: UI_LIMIT_MS });

            const upload_answer = page.waitForResponse(
                (res) => new URL(res.url()).pathname === "/upload" && res.request().method() === "POST",
                { timeout: UI_LIMIT_MS },
            );
            await dialog
                .locator("input[type='file'][name='editormd-image-file']")
                .setInputFiles({ name: file_name, mimeType: "image/png", buffer: png });
            const answer = await upload_answer;
            assert.equal(answer.status(), 200, await answer.text());
            assert.equal(answer.headers()["content-type"], "application/json; charset=utf-8");
            const reply = JSON.parse(await answer.text());
            // The address names the stored file as a URL path does: a blank stands as %20, so that
            // the Markdown link ends where the address ends; other characters, Chinese included, as sent.
            const url = `//localhost:${PORT}/uploads/${file_name.replaceAll(" ", "%20")}`;
            assert.deepEqual(reply, { message: "文件上传成功", success: 1, url });

            // The dialog reads the reply out of its iframe and fills the URL field with it.
            const url_field = dialog.locator("input[data-url]");
            await page.waitForFunction((el) => el.value !== "", await url_field.elementHandle(), {
                timeout: UI_LIMIT_MS,
            });
            assert.equal(await url_field.inputValue(), url);

            await dialog.locator(".editormd-enter-btn").click();
            await dialog.waitFor({ state: "hidden", timeout: UI_LIMIT_MS });

            const markdown = await page.evaluate(() => window.editor.getMarkdown());
            assert.ok(markdown.includes(`](${url})`), `Markdown without the image link:\n${markdown}`);
            assert.match(markdown, /!\[[^\]]*\]\(\/\/localhost:8080\/uploads\//);

            // The preview shows the stored image, fetched back from the server and decoded.
            const size = await page.waitForFunction(
                (want) => {
                    for (const img of document.querySelectorAll("#editor .editormd-preview-container img")) {
                        const where = decodeURIComponent(new URL(img.src).pathname);
                        if (where === want && img.complete && img.naturalWidth > 0)
                            return { width: img.naturalWidth, height: img.naturalHeight };
                    }
                    return null;
                },
                `/uploads/${file_name}`,
                { timeout: UI_LIMIT_MS },
            );
            assert.deepEqual(await size.jsonValue(), { width, height });

            const stored = fs.readFileSync(path.join(work_dir, "uploads", file_name));
            assert.ok(stored.equals(png), "the stored file differs from the bytes sent");

            fs.mkdirSync(BUILD_DIR, { recursive: true });
            await page.screenshot({ path: path.join(BUILD_DIR, shot), fullPage: true });
            assert.deepEqual(problems, []);
        } catch (err) {
            // The server's console tells what happened on its side (access log, errors).
            err.message += `\n--- editor-server console (last lines) ---\n${server.output.slice(-4000)}`;
            throw err;
        } finally {
            await context.close();
        }
    }

    it("uploads a PNG through the image dialog and shows it in the preview", async () => {
        await upload_through_dialog("dot.png", make_png(48, 32, 1), 48, 32, "browser-upload.png");
    });

    it("keeps a file name with a blank and Chinese characters", async () => {
        await upload_through_dialog("my 图片 2.png", make_png(40, 24, 2), 40, 24, "browser-upload-name.png");
    });
});
