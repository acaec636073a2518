#!/usr/bin/python3
"""hidiap-cli speaks the language the environment asks for: Chinese for a zh_CN locale,
English otherwise, with the C library's rules (LC_ALL before LC_MESSAGES before LANG; LANGUAGE
ranks languages unless the locale is C). Every message printed is matched against the .ts
file: in English it must be one of its sources, in Chinese that source's translation with the
same arguments, so a message that escapes translation, or a translation that is not the one
in the repository, fails.

    check-translations.py TS_FILE HIDIAP_CLI_DEMO HIDIAP_CLI
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def load_ts(path):
    """source -> translation, both plain text (one numerus form: Chinese has one)."""
    messages = {}
    for message in ET.parse(path).getroot().iter("message"):
        source = message.find("source").text
        translation = message.find("translation")
        forms = translation.findall("numerusform")
        text = forms[0].text if forms else translation.text
        if translation.get("type") in ("unfinished", "vanished", "obsolete") or not text:
            fail(f"the .ts has no finished translation of {source!r}")
            continue
        messages[source] = text
    return messages


def pattern(text):
    """A message with its %1..%9 and %n arguments as groups, in the order they stand; the
    line ends a message may carry are the printer's business."""
    parts = re.split(r"(%[1-9n])", text.rstrip("\n"))
    regex = "".join("(.*?)" if re.fullmatch(r"%[1-9n]", p) else re.escape(p) for p in parts)
    return re.compile(regex + r"\Z", re.S), [p for p in parts if re.fullmatch(r"%[1-9n]", p)]


def arguments(match, names):
    return {name: value for name, value in zip(names, match.groups())}


def find(messages, text, use_translation):
    """The (source, arguments) whose source (or translation) the text is."""
    for source, translation in messages.items():
        regex, names = pattern(translation if use_translation else source)
        m = regex.match(text)
        if m:
            return source, arguments(m, names)
    return None, None


def run(binary, args, env_settings):
    env = {k: v for k, v in os.environ.items()
           if k not in ("LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE", "HIDIAP_EMU_STATE")}
    env.update(env_settings)
    env["XDG_STATE_HOME"] = STATE
    proc = subprocess.run([binary] + args, capture_output=True, env=env, timeout=120)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


# The messages, one a line, of one run: errors lose the program's name.
def lines_of(text):
    out = []
    for line in text.splitlines():
        line = re.sub(r"^hidiap-cli: ", "", line)
        if line:
            out.append(line)
    return out


HAN = re.compile(r"[\u4e00-\u9fff]")


def compare(title, english, chinese, messages, whole=False):
    """english and chinese: the same run's output in each language."""
    if whole:
        english, chinese = [english.rstrip("\n")], [chinese.rstrip("\n")]
    if len(english) != len(chinese):
        fail(f"{title}: {len(english)} lines in English, {len(chinese)} in Chinese")
        return
    for en, zh in zip(english, chinese):
        source, args = find(messages, en, use_translation=False)
        if source is None:
            fail(f"{title}: {en!r} is no message of the .ts")
            continue
        regex, names = pattern(messages[source])
        m = regex.match(zh)
        if not m:
            fail(f"{title}: {zh!r} is not the translation {messages[source]!r} of {en!r}")
        elif arguments(m, names) != args:
            fail(f"{title}: arguments differ: {args} in English, {arguments(m, names)} in Chinese")
        elif not HAN.search(zh):
            fail(f"{title}: {zh!r} holds no Chinese character")


def phase_words(messages, text, use_translation):
    """The phase and outcome words after "PORT: " in the lines of a run on a pipe."""
    words = []
    for line in text.splitlines():
        m = re.match(r"^(\d+-[\d.]+): (.*)$", line)
        if m:
            words.append(m.group(2))
    return words


STATE = tempfile.mkdtemp(prefix="hidiap-tr.")
ZH, EN = "zh", "en"

# environment -> language of the messages
CASES = [
    ({"LC_ALL": "C"}, EN),
    ({"LANG": "zh_CN.UTF-8"}, ZH),
    ({"LANG": "zh_CN"}, ZH),
    ({"LC_ALL": "zh_CN.UTF-8", "LANG": "en_US.UTF-8"}, ZH),
    ({"LC_MESSAGES": "zh_CN.UTF-8", "LANG": "en_US.UTF-8"}, ZH),
    ({"LC_ALL": "en_US.UTF-8", "LANG": "zh_CN.UTF-8"}, EN),
    ({"LC_MESSAGES": "en_GB.UTF-8", "LANG": "zh_CN.UTF-8"}, EN),
    ({"LANG": "en_US.UTF-8", "LANGUAGE": "zh_CN:en"}, ZH),
    ({"LANG": "zh_CN.UTF-8", "LANGUAGE": "en_US:zh_CN"}, EN),
    ({"LC_ALL": "C", "LANGUAGE": "zh_CN"}, EN),
    ({"LANG": "POSIX", "LANGUAGE": "zh_CN"}, EN),
    ({"LANG": "de_DE.UTF-8"}, EN),
    ({}, EN),
]


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    messages = load_ts(sys.argv[1])
    demo, cli = sys.argv[2], sys.argv[3]

    # Errors (standard error) and the help (standard output), per environment.
    probes = [
        ("ambiguous selection", demo, ["version"], "err"),
        ("unknown command", demo, ["frobnicate"], "err"),
        ("bad --set", demo, ["leds", "--device", "1-2", "--set", "9=1"], "err"),
        ("help", demo, ["--help"], "out"),
        ("no hub (the product)", cli, ["version", "--device", "9-9"], "err"),
    ]
    baseline = {}
    for title, binary, args, stream in probes:
        _, out, err = run(binary, args, {"LC_ALL": "C"})
        baseline[title] = out if stream == "out" else err
        if not baseline[title].strip():
            fail(f"{title}: nothing printed")
    for env, language in CASES:
        shown = " ".join(f"{k}={v}" for k, v in env.items()) or "(no locale variables)"
        for title, binary, args, stream in probes:
            _, out, err = run(binary, args, env)
            got = out if stream == "out" else err
            label = f"{title} with {shown}"
            if language == EN:
                if got != baseline[title]:
                    fail(f"{label}: not the English text: {got!r}")
            elif title == "help":
                compare(label, baseline[title], got, messages, whole=True)
            else:
                compare(label, lines_of(baseline[title]), lines_of(got), messages)
        print(f"ok: {shown} -> {language}" if not failures else f"after {shown}: "
              f"{len(failures)} failure(s) so far")

    # An update on a pipe: one line per phase and result, their words in the language asked
    # for, the run's own log untouched.
    _, en_out, _ = run(demo, ["update", "--device", "1-2"], {"LC_ALL": "C"})
    _, zh_out, _ = run(demo, ["update", "--device", "1-2"], {"LANG": "zh_CN.UTF-8"})
    en_words = phase_words(messages, en_out, False)
    zh_words = phase_words(messages, zh_out, True)
    if not en_words or len(en_words) != len(zh_words):
        fail(f"update: lines differ: {en_out!r} / {zh_out!r}")
    for en, zh in zip(en_words, zh_words):
        base = re.sub(r" \(.*\)$", "", en)
        if base not in messages:
            fail(f"update: {en!r} is no message of the .ts")
        elif not zh.startswith(messages[base]):
            fail(f"update: {zh!r} is not {messages[base]!r}")
    print("update lines: " + " | ".join(zh_words))

    if failures:
        print(f"check-translations: {len(failures)} failure(s)", file=sys.stderr)
        return 1
    print("check-translations: the messages follow the locale, Chinese as the .ts has them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
