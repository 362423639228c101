// The page of a run's steps: its data is the JSON in #trace, which lessons/page wrote with every
// word that the page says: each step's heading, sentences, errors and text picture. The script
// shows them, draws each step's memory as boxes, and moves from step to step.
"use strict";

const data = JSON.parse(document.getElementById("trace").textContent);
const steps = data.steps;
// The page holds each part of a memory once, and each memory names its parts by index.
const parts = data.parts;
const byName = (held) => Object.fromEntries(Object.entries(held || {}).map(([name, index]) => [name, parts[index]]));
const memories = data.memories.map((held) => Object.assign({}, held, {
  frames: parts[held.frames], objects: byName(held.objects), heap: byName(held.heap), elsewhere: parts[held.elsewhere] }));
const boxes = data.boxes.map((held) => ({ objects: held.objects, blocks: byName(held.blocks) }));
const $ = (id) => document.getElementById(id);
let current = 0;
let revealed = false;

function escaped(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;");
}

// Every object and block in the order the run first meets them, so that each keeps its place.
function places(kind) {
  const seen = new Set();
  for (const memory of memories) {
    for (const name of Object.keys(memory[kind] || {})) seen.add(name);
  }
  return [...seen];
}
const objectPlaces = places("objects");
const blockPlaces = places("heap");

// The output so far ends where each step's output ends.
const outputs = steps.map((step) => step.output || "").join("");
const outputEnds = [];
steps.reduce((at, step) => { outputEnds.push(at + (step.output || "").length); return outputEnds[outputEnds.length - 1]; }, 0);

let changedNow = new Set();
function changedClass(key) {
  return changedNow.has(key) ? " changed" : "";
}

function cellOf(value) {
  const found = /\[(\d+)\]$/.exec(String(value));
  return found ? found[1] : "0";
}

function memberRow(name, member) {
  const key = `${name}.${member.name}`;
  const target = member.kind === "pointer" && member.block
    ? ` data-target="${escaped(member.block)}" data-cell="${cellOf(member.value)}"` : "";
  return `<tr><td>${escaped(member.name)}</td><td class="${changedClass(key)}"${target}>${escaped(member.value)}</td></tr>`;
}

function objectBox(name, memory, boxes) {
  const model = (memory.objects || {})[name];
  if (!model) return `<div class="object absent" id="object-${escaped(name)}"></div>`;
  const kind = model.state === "destroyed" ? " destroyed" : model.state === "not made yet" ? " unmade" : "";
  const rows = (model.members || []).map((member) => memberRow(name, member)).join("");
  const notes = (model.notes || []).map((note) => `<div class="note">${escaped(note)}</div>`).join("");
  return `<div class="object${kind}${changedClass(name)}" id="object-${escaped(name)}">${escaped(boxes.objects[name])}` +
    ` <span class="state">in ${escaped(model.frame)}</span><table>${rows}</table>${notes}</div>`;
}

function blockBox(name, memory, boxes) {
  const block = (memory.heap || {})[name];
  if (!block) return `<div class="block absent" id="block-${escaped(name)}"></div>`;
  const box = boxes.blocks[name];
  const cells = box.cells.map(([text, state], index) => `<div class="cell ${state}${changedClass(`${name}[${index}]`)}"` +
    ` id="cell-${escaped(name)}-${index}"><small>${index}</small>${escaped(text)}</div>`).join("");
  const said = box.words.map((line) => `<div class="note">${escaped(line)}</div>`).join("");
  return `<div class="block${block.freed ? " freed" : ""}${changedClass(name)}" id="block-${escaped(name)}">${escaped(box.heading)}` +
    `<div class="cells">${cells}</div>${said}</div>`;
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

// Each source's lines are made once, as the page opens, so that a step only marks its lines.
const sources = {};
let marked = [];
function sourceOf(file) {
  if (!(file in sources)) {
    const holder = document.createElement("div");
    holder.hidden = true;
    data.files[file].split("\n").forEach((line, index) => {
      const span = document.createElement("span");
      span.textContent = `${String(index + 1).padStart(4)}  ${line}`;
      holder.appendChild(span);
    });
    if ((data.fileCuts || {})[file]) {
      const cut = document.createElement("span");
      cut.className = "cut";
      cut.textContent = data.fileCuts[file];
      holder.appendChild(cut);
    }
    $("source").appendChild(holder);
    sources[file] = holder;
  }
  return sources[file];
}

function drawSource(step) {
  for (const line of marked) line.classList.remove("current", "errored");
  marked = [];
  const mark = step.mark || { file: step.file, line: step.line };
  for (const holder of Object.values(sources)) holder.hidden = true;
  $("absent").textContent = mark.absent || "";
  if (!mark.file || !(mark.file in data.files)) return;
  const holder = sourceOf(mark.file);
  holder.hidden = false;
  const lines = holder.children;
  const at = (number, name) => {
    const line = number ? lines[number - 1] : null;
    if (line && line.className !== "cut") {
      line.classList.add(name);
      marked.push(line);
    }
    return line;
  };
  const shown = at(mark.line, "current");
  const raised = at(mark.raised, "errored");
  const centre = raised || shown;
  if (centre) {
    const source = $("source");
    source.scrollTop = centre.offsetTop - source.clientHeight / 2;
  }
}

function drawErrors(step) {
  const box = $("error");
  box.hidden = !step.shownErrors.length;
  box.innerHTML = step.shownErrors.map((index) => {
    const [short, whole] = data.errors[index];
    return `<div class="memcheck"><pre>${escaped(short)}</pre><details><summary>Memcheck's whole stack</summary>` +
      `<pre>${escaped(whole)}</pre></details></div>`;
  }).join("");
}

function drawOutput() {
  const end = outputEnds[current];
  const start = Math.max(0, end - data.outputShown);
  $("output").textContent = (start > 0 ? data.outputLeftOut + "\n" : "") + outputs.slice(start, end);
}

function show(index) {
  current = Math.max(0, Math.min(steps.length - 1, index));
  const step = steps[current];
  const memory = memories[step.memory];
  const shown = boxes[step.memory];
  changedNow = new Set(step.changed || []);
  $("counter").textContent = `step ${current + 1} of ${steps.length}`;
  $("slider").value = String(current + 1);
  $("place").textContent = step.place;
  $("frames").innerHTML = parts[step.frames].map((frame) => `<li>${escaped(frame.function)}, line ${escaped(frame.line)}</li>`).join("");
  drawSource(step);
  $("happened").innerHTML = step.said.map((said) => `<div>${escaped(said)}</div>`).join("");
  drawErrors(step);
  $("objects").innerHTML = objectPlaces.map((name) => objectBox(name, memory, shown)).join("");
  $("blocks").innerHTML = blockPlaces.map((name) => blockBox(name, memory, shown)).join("");
  $("text-picture").textContent = `${$("counter").textContent}: ${step.place}\n\n${data.pictures[step.picture]}`;
  drawOutput();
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
  $("notes").textContent = (data.notes || []).join("; ");
  $("ended").textContent = data.ending || "";
  $("summary").hidden = !data.summary;
  $("summary").textContent = data.summary || "";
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
  Object.keys(data.files).forEach(sourceOf);
  if (steps.length) show(data.open || 0);
  else $("counter").textContent = "no step";
}

start();
