#!/usr/bin/env python3
"""An agent for the agent-test route: answers "initialize" as its mode says.

Usage: init_agent.py MODE [ARG]

  info JSON       answers with JSON as "agentInfo" (omitted when JSON is "-")
  error           answers with a JSON-RPC error that carries data
  ask             first asks for permission and reads a file through the
                  client, then answers with the chosen option and the file's
                  text as the agent's name and title
  exit            exits before reading anything
  hang PIDFILE    starts a child in its own process group, writes both pids to
                  PIDFILE and never answers
"""
import json
import os
import subprocess
import sys
import time


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def read():
    line = sys.stdin.readline()
    if not line:
        sys.exit(0)
    return json.loads(line)


def main():
    mode = sys.argv[1]
    if mode == "exit":
        sys.exit(3)
    if mode == "hang":
        child = subprocess.Popen(["sleep", "300"])
        with open(sys.argv[2] + ".tmp", "w") as f:
            f.write(f"{os.getpid()} {child.pid}")
        os.rename(sys.argv[2] + ".tmp", sys.argv[2])
        while True:
            time.sleep(60)
    request = read()
    assert request["method"] == "initialize", request
    result = {"protocolVersion": 1, "agentCapabilities": {}, "authMethods": []}
    if mode == "info":
        if sys.argv[2] != "-":
            result["agentInfo"] = json.loads(sys.argv[2])
    elif mode == "error":
        send({"jsonrpc": "2.0", "id": request["id"],
              "error": {"code": -32000, "message": "not today", "data": {"why": "tired"}}})
        read()
        return
    elif mode == "ask":
        send({"jsonrpc": "2.0", "id": 1, "method": "session/request_permission",
              "params": {"sessionId": "s", "toolCall": {"toolCallId": "c", "title": "t"},
                         "options": [{"optionId": "no", "name": "No", "kind": "reject_once"},
                                     {"optionId": "yes", "name": "Yes", "kind": "allow_once"}]}})
        permission = read()
        send({"jsonrpc": "2.0", "id": 2, "method": "fs/read_text_file",
              "params": {"sessionId": "s", "path": os.path.join(os.getcwd(), "note.txt")}})
        file = read()
        send({"jsonrpc": "2.0", "id": 3, "method": "terminal/create",
              "params": {"sessionId": "s", "command": "true"}})
        terminal = read()
        result["agentInfo"] = {"name": permission["result"]["outcome"]["optionId"],
                               "title": file["result"]["content"],
                               "version": str(terminal["error"]["code"])}
    send({"jsonrpc": "2.0", "id": request["id"], "result": result})
    read()


main()
