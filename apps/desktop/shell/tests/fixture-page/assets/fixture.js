// The shell's test page: checks the command bridge and the page's limits from
// inside the web view, shows each result and reports them with the command
// "report" (a program without that command simply refuses it).
const channel = window.webkit?.messageHandlers?.tidewell;

async function invoke(command, args) {
  const text = await channel.postMessage(JSON.stringify({ command, args }));
  return JSON.parse(text);
}

async function rejection(promise) {
  try {
    await promise;
    return null;
  } catch (error) {
    return error instanceof Error ? error.message : String(error);
  }
}

const results = {};
const list = document.getElementById("checks");
function show(name, value) {
  results[name] = value;
  const item = document.createElement("li");
  item.textContent = `${name}: ${JSON.stringify(value)}`;
  list.append(item);
}

function violation(trigger) {
  return new Promise((resolve) => {
    document.addEventListener("securitypolicyviolation", (event) => resolve(event.effectiveDirective), {
      once: true,
    });
    trigger();
    setTimeout(() => resolve("allowed"), 2000);
  });
}

async function run() {
  show("bridge", typeof channel?.postMessage);
  show("echo", await invoke("echo", { text: "Grüße \u2014 \"quoted\"", list: [1, 2.5, null] }).catch((e) => `rejected: ${e}`));
  show("no_args", await channel.postMessage(JSON.stringify({ command: "echo" })).catch((e) => `rejected: ${e}`));
  show("fail", await rejection(invoke("fail", {})));
  show("later", await invoke("later", { n: 7 }).catch((e) => `rejected: ${e}`));
  show("unknown", await rejection(invoke("no_such_command", {})));
  show("not_json", await rejection(channel.postMessage("{not json")));
  show("style_applied", getComputedStyle(document.body).backgroundColor);
  show("foreign_image", await violation(() => {
    const image = new Image();
    image.src = "http://127.0.0.1:9/x.png";
    document.body.append(image);
  }));
  show("data_image", await new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve("loaded");
    image.onerror = () => resolve("refused");
    image.src = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///ywAAAAAAQABAAACAUwAOw==";
  }));
  show("foreign_fetch", await violation(() => fetch("http://127.0.0.1:9/").catch(() => {})));
  show("inline_script", await violation(() => {
    const script = document.createElement("script");
    script.textContent = "window.inlineRan = true;";
    document.body.append(script);
  }));
  show("new_window", window.open("https://example.invalid/") === null ? "refused" : "opened");
  // The folder picker answers later; other commands are answered meanwhile.
  const picking = invoke("choose_folder", {});
  show("answered_while_picking", await invoke("echo", { during: "picker" }).catch((e) => `rejected: ${e}`));
  await invoke("report", results).catch(() => {});
  const picked = await picking.then((folder) => ({ folder }), (e) => ({ rejected: String(e) }));
  show("picked", picked);
  await invoke("picked", picked).catch(() => {});
  // A script dialog is the program's own, under its title; OK answers true.
  await invoke("confirmed", { answer: window.confirm("Remove this folder from protection?") }).catch(() => {});
  // Leaving the program's origin must be refused: the page stays and says so.
  window.location.href = "http://127.0.0.1:9/elsewhere";
  setTimeout(() => invoke("still_here", { href: window.location.href }).catch(() => {}), 1500);
}

run();
