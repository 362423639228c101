// The page of a run's steps: the trace is the JSON in #trace, which lessons/steps.py wrote. Each
// step is drawn from it, as boxes and as its text picture, which is also its text alternative.
"use strict";

const data = JSON.parse(document.getElementById("trace").textContent);
const steps = data.steps.map((step) => Object.assign({}, step, { memory: data.memories[step.memory] }));
const $ = (id) => document.getElementById(id);
let current = 0;
let revealed = false;

function escaped(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

// Every object and block in the order the run first meets them, so that each keeps its place.
function places(kind) {
  const seen = [];
  for (const step of steps) {
    for (const name of Object.keys(step.memory[kind] || {})) {
      if (!seen.includes(name)) seen.push(name);
    }
  }
  return seen;
}
const objectPlaces = places("objects");
const blockPlaces = places("heap");

function stateWords(model) {
  return model.state === "live" ? "" : ` (${model.state})`;
}

function ownersWords(block) {
  const owners = block.owners || [];
  if (!owners.length) return "no owner";
  const list = owners.length === 1 ? owners[0] : owners.slice(0, -1).join(", ") + " and " + owners[owners.length - 1];
  return `${block.freed ? "still pointed to by" : "owners:"} ${list}`;
}

function freedWords(block) {
  const at = block["freed at"];
  return at ? `freed at step ${at.step}, line ${at.line} of ${at.file}` : "freed";
}

// A written cell at or above the count of every stack that points at its block: popped. A cell
// never written stays "?", wherever it is.
function popped(memory, name, index, cell) {
  if (cell.state !== "written") {
    return false;
  }
  const counts = Object.values(memory.objects || {})
    .filter((model) => (model.members || []).some((member) => member.block === name))
    .map((model) => Number(model.m_top))
    .filter((count) => !Number.isNaN(count));
  return counts.length > 0 && index >= Math.max(...counts);
}

function textPicture(step, number) {
  const memory = step.memory;
  const changed = new Set(step.changed || []);
  const mark = (key) => (changed.has(key) ? " *" : "");
  const lines = [`step ${number} of ${steps.length}: ` +
    (step.function ? `line ${step.line} of ${step.file}, in ${step.function}` : `after the run, at line ${step.line} of ${step.file}`)];
  for (const event of step.events || []) lines.push(`  - ${event}`);
  lines.push("", "stack");
  for (const frame of memory.frames || []) {
    lines.push(`  ${frame.function}`);
    for (const name of frame.objects) {
      const model = memory.objects[name];
      lines.push(`    ${name} ${model.variable} : ${model.type}${stateWords(model)}${mark(name)}`);
      for (const member of model.members) {
        lines.push(`      ${member.name.padEnd(9)} = ${member.value}${mark(name + "." + member.name)}`);
      }
      for (const note of model.notes || []) lines.push(`      ! ${note}`);
    }
    for (const [reference, name] of Object.entries(frame.references || {})) lines.push(`    ${reference} = ${name} (a reference)`);
    if (frame.this) lines.push(`    this = ${frame.this}`);
    for (const pointer of frame.pointers || []) lines.push(`    ${pointer.name} : ${pointer.type} = ${pointer.value}`);
  }
  if (!(memory.frames || []).length) lines.push("  (no frame of the program's own)");
  lines.push("", "heap");
  for (const [name, block] of Object.entries(memory.heap || {})) {
    const tomb = block.freed ? `, ${freedWords(block)}: a tombstone, with the cells it held` : "";
    lines.push(`  ${name} : ${block.type}[${block.length}]${tomb}; ${ownersWords(block)}${mark(name)}`);
    const cells = block.cells.map((cell, index) => (popped(memory, name, index, cell) && !block.freed ? `(${cell.value})` : cell.value) + (changed.has(`${name}[${index}]`) ? "*" : ""));
    const width = Math.max(3, ...cells.map((cell) => cell.length + 2));
    lines.push("    " + cells.map((_, index) => `[${index}]`.padStart(Math.ceil((width + 1 + `[${index}]`.length) / 2)).padEnd(width + 1)).join("").trimEnd());
    lines.push("    |" + cells.map((cell) => cell.padStart(Math.ceil((width + cell.length) / 2)).padEnd(width) + "|").join(""));
    for (const note of block.notes || []) lines.push(`    ! ${note}`);
  }
  if (!Object.keys(memory.heap || {}).length) lines.push("  (no block met yet)");
  for (const [name, block] of Object.entries(memory.elsewhere || {})) {
    lines.push(`  ${name} : ${block.type}[${block.length}], ${block.kind}, not on the heap`);
    lines.push("    |" + block.cells.map((cell) => ` ${cell.value} |`).join(""));
  }
  if (step.error) lines.push("", "Memcheck:", ...step.error.split("\n").map((line) => "  " + line));
  if (changed.size) lines.push("", "* changed since the step before");
  return lines.join("\n");
}

function pointerCell(member, owner) {
  const target = member.block ? ` data-target="${member.block}" data-cell="${cellOf(member.value)}"` : "";
  return `<td class="${changedClass(owner + "." + member.name)}"${target}>${escaped(member.value)}</td>`;
}

function cellOf(value) {
  const found = /\[(\d+)\]/.exec(value);
  return found ? found[1] : "0";
}

let changedNow = new Set();
function changedClass(key) {
  return changedNow.has(key) ? "changed" : "";
}

function objectBox(name, memory) {
  const model = (memory.objects || {})[name];
  if (!model) return `<div class="object absent" id="object-${name}"></div>`;
  const kind = model.state === "destroyed" ? " destroyed" : model.state === "not made yet" ? " unmade" : "";
  const rows = model.members.map((member) => `<tr><td>${escaped(member.name)}</td>` +
    (member.kind === "pointer" ? pointerCell(member, name) : `<td class="${changedClass(name + "." + member.name)}">${escaped(member.value)}</td>`) + "</tr>").join("");
  const notes = (model.notes || []).map((note) => `<div class="note">${escaped(note)}</div>`).join("");
  return `<div class="object${kind} ${changedClass(name)}" id="object-${name}"><b>${name}</b> ${escaped(model.variable)} : ${escaped(model.type)}` +
    ` <span class="state">in ${escaped(model.frame)}${escaped(stateWords(model))}</span><table>${rows}</table>${notes}</div>`;
}

function blockBox(name, memory) {
  const block = (memory.heap || {})[name];
  if (!block) return `<div class="block absent" id="block-${name}"></div>`;
  const cells = block.cells.map((cell, index) => `<div class="cell ${cell.state} ${changedClass(name + "[" + index + "]")}" id="cell-${name}-${index}">` +
    `<small>${index}</small>${escaped(popped(memory, name, index, cell) && !block.freed ? "(" + cell.value + ")" : cell.value)}</div>`).join("");
  const notes = (block.notes || []).map((note) => `<div class="note">${escaped(note)}</div>`).join("");
  const state = block.freed ? `<div class="note">${escaped(freedWords(block))}: a tombstone</div>` : "";
  return `<div class="block${block.freed ? " freed" : ""} ${changedClass(name)}" id="block-${name}"><b>${name}</b> ${escaped(block.type)}[${block.length}]` +
    ` <span class="state">${escaped(ownersWords(block))}</span>${state}<div class="cells">${cells}</div>${notes}</div>`;
}

function drawArrows() {
  const svg = $("arrows");
  const origin = $("drawing").getBoundingClientRect();
  const paths = [];
  for (const from of document.querySelectorAll("#objects [data-target]")) {
    const to = $(`cell-${from.dataset.target}-${from.dataset.cell}`) || $(`block-${from.dataset.target}`);
    if (!to) continue;
    const a = from.getBoundingClientRect();
    const b = to.getBoundingClientRect();
    const x1 = a.right - origin.left - 4, y1 = a.top + a.height / 2 - origin.top;
    const x2 = b.left - origin.left + 4, y2 = b.top + b.height / 2 - origin.top;
    paths.push(`<path d="M${x1},${y1} C${x1 + 40},${y1} ${x2 - 40},${y2} ${x2},${y2}" fill="none" stroke="#336" stroke-width="1.5" marker-end="url(#head)"/>`);
  }
  svg.innerHTML = '<defs><marker id="head" markerWidth="8" markerHeight="8" refX="7" refY="4" orient="auto"><path d="M0,0 L8,4 L0,8 z" fill="#336"/></marker></defs>' + paths.join("");
}

function drawSource(step) {
  const text = (data.files || {})[step.file];
  if (text === undefined) {
    $("source").textContent = step.file ? `(${step.file} is not in the page)` : "";
    return;
  }
  $("source").innerHTML = text.split("\n").map((line, index) =>
    `<span id="line-${index + 1}" class="${index + 1 === step.line ? (step.error ? "current errored" : "current") : ""}">${String(index + 1).padStart(4)}  ${escaped(line)}</span>`).join("");
  const shown = $(`line-${step.line}`);
  if (shown) shown.scrollIntoView({ block: "center" });
}

function show(index) {
  current = Math.max(0, Math.min(steps.length - 1, index));
  const step = steps[current];
  const memory = step.memory;
  changedNow = new Set(step.changed || []);
  $("counter").textContent = `step ${current + 1} of ${steps.length}`;
  $("slider").value = String(current + 1);
  $("place").textContent = step.function ? `line ${step.line} of ${step.file}, in ${step.function}` : "the run is over";
  $("frames").innerHTML = (step.frames || []).map((frame) => `<li>${escaped(frame.function)}, line ${frame.line}</li>`).join("");
  drawSource(step);
  $("happened").innerHTML = (step.events || []).map((event) => `<div>${escaped(event)}</div>`).join("");
  $("error").hidden = !step.error;
  $("error").textContent = step.error ? "Memcheck:\n" + step.error : "";
  $("objects").innerHTML = objectPlaces.map((name) => objectBox(name, memory)).join("");
  $("blocks").innerHTML = blockPlaces.map((name) => blockBox(name, memory)).join("");
  $("text-picture").textContent = textPicture(step, current + 1);
  $("memory").setAttribute("aria-description", "the text picture below says all that the drawing shows");
  $("output").textContent = steps.slice(0, current + 1).map((each) => each.output || "").join("");
  revealed = false;
  hideOrShow();
  drawArrows();
}

function hideOrShow() {
  const hidden = $("predict").checked && !revealed;
  $("memory").classList.toggle("hidden-memory", hidden);
  $("reveal").hidden = !hidden;
  $("hidden-note").hidden = !hidden;
}

function start() {
  $("slider").max = String(steps.length);
  $("notes").textContent = (data.notes || []).join(" ");
  const ended = data.ended || {};
  const words = { exited: "The run exited.", crashed: `The run crashed: ${ended.detail}.`, stopped: `The steps end where ${ended.detail}.`,
    limit: `The steps stop here: ${ended.detail}.`, refused: `No step: ${ended.detail}.` };
  $("ended").textContent = words[ended.how] || "";
  $("first").onclick = () => show(0);
  $("previous").onclick = () => show(current - 1);
  $("next").onclick = () => show(current + 1);
  $("last").onclick = () => show(steps.length - 1);
  $("slider").oninput = () => show(Number($("slider").value) - 1);
  $("predict").onchange = () => { revealed = false; hideOrShow(); drawArrows(); };
  $("reveal").onclick = () => { revealed = true; hideOrShow(); drawArrows(); };
  document.addEventListener("keydown", (event) => {
    const moves = { ArrowLeft: current - 1, ArrowRight: current + 1, Home: 0, End: steps.length - 1 };
    if (event.key in moves && !event.altKey && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      show(moves[event.key]);
    }
  });
  window.addEventListener("resize", drawArrows);
  show(0);
}

start();
