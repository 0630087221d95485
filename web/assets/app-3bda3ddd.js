// Shows whether the server answers and which run it is: the boot id changes
// with every start, so a change means the server restarted.
const POLL_MS = 5000;

const statusEl = document.getElementById("status");
const bootIdEl = document.querySelector("#boot-id code");
const checkedEl = document.getElementById("checked");
const noticeEl = document.getElementById("notice");

let firstBootId = null;

function show(state, text) {
  statusEl.dataset.state = state;
  statusEl.textContent = text;
  checkedEl.textContent = new Date().toLocaleTimeString();
}

async function check() {
  try {
    const response = await fetch("/health", { cache: "no-store" });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const health = await response.json();
    show("ok", health.status === "ok" ? "Running" : health.status);
    bootIdEl.textContent = health.bootId;
    if (firstBootId === null) {
      firstBootId = health.bootId;
    } else if (health.bootId !== firstBootId) {
      noticeEl.textContent = "The server restarted since this page was opened.";
      noticeEl.hidden = false;
    }
  } catch (error) {
    show("down", `Unreachable (${error.message})`);
  }
}

check();
setInterval(check, POLL_MS);

if ("serviceWorker" in navigator) {
  navigator.serviceWorker.register("/sw.js").catch(() => {});
}
