#!/usr/bin/env python3
"""Checks a generated export's oracle.txt by reading the export itself.

    tools/check_export_oracle.py DIR [DIR ...]

Reads the files oracle.txt names, as kebo-prep would: recognises the records, converts the text
to code page 437, finds the focal paper, builds the two lists from the DOIs and keys of the
references, keeps the citing records whose references kebo's look-up finds, and classifies
them as kebo does. Prints what differs from oracle.txt and exits with 1 if anything does.

It is a second, independent reading of the same rules: it knows nothing of how the generator
made the export, only what the files hold.
"""
import csv
import gzip
import io
import json
import os
import re
import sys
import unicodedata

LOWER_AZ = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")
MAX_WIDTH = 254


def lower_az(s):
    return s.translate(LOWER_AZ)


_conv_cache = {}


def convert_char(ch):
    """One character to code page 437 text."""
    r = _conv_cache.get(ch)
    if r is not None:
        return r
    if unicodedata.category(ch) == "Cc":
        r = " "
    else:
        try:
            ch.encode("cp437")
            r = ch
        except UnicodeEncodeError:
            d = "".join(c for c in unicodedata.normalize("NFKD", ch) if not unicodedata.combining(c))
            try:
                d.encode("cp437")
                r = d if d else "?"
            except UnicodeEncodeError:
                r = "?"
    _conv_cache[ch] = r
    return r


def convert(text):
    if text.isascii() and text.isprintable():
        out = text
    else:
        out = "".join(convert_char(c) for c in text.replace("\ufffd", "?"))
    return out.strip(" ")


def identify(text):
    """The DOIs (lower-cased) and the key of a converted reference."""
    parts = [p.strip(" ") for p in text.split(",")]
    dois = []
    # The first part that begins with "DOI ": the text after it, to the end of the reference.
    offset = 0
    for raw in text.split(","):
        stripped = raw.lstrip(" ")
        if stripped.startswith("DOI "):
            start = offset + (len(raw) - len(stripped)) + 4
            rest = text[start:].strip(" ")
            if rest.startswith("["):
                inner = rest[1:]
                close = inner.find("]")
                if close >= 0:
                    inner = inner[:close]
                items = inner.split(",")
            else:
                items = [rest]
            for item in items:
                item = item.strip(" ")
                while item.startswith("DOI "):
                    item = item[4:].strip(" ")
                if item:
                    dois.append(lower_az(item))
            break
        offset += len(raw) + 1
    key = None
    if len(parts) >= 4:
        first = "".join(c for c in parts[0] if c not in " .-'")
        year = parts[1]
        volume = next((p for p in parts[3:] if len(p) > 1 and p[0] == "V"), None)
        page = next((p for p in parts[3:] if len(p) > 1 and p[0] == "P"), None)
        if first and len(year) == 4 and year.isdigit() and volume and page:
            key = (lower_az(first), year, lower_az(volume), lower_az(page))
    return dois, key


SCOPUS_INITIALS = re.compile(r"[A-Z][a-z]?\.(?:-?[A-Z][a-z]?\.)*")
SCOPUS_YEAR = re.compile(r"\(([0-9]{4})\)")
# "pp." or "p." where a word starts: not after a letter, a digit or any character beyond ASCII.
SCOPUS_PAGE_MARK = re.compile(r"(?<![A-Za-z0-9\u0080-\U0010ffff])pp?\.")
SCOPUS_PAGE = re.compile(r" ?([A-Za-z]?[0-9]+)")


def identify_scopus(text):
    """The DOIs and the key of a converted Scopus reference: (surname, year, page)."""
    dois, _ = identify(text)
    author = text.split(",", 1)[0].strip(" ")
    words = author.rsplit(" ", 1)
    if SCOPUS_INITIALS.fullmatch(words[-1]):
        author = words[0] if len(words) == 2 else ""
    surname = "".join(c for c in author if c not in " .-'")
    year = SCOPUS_YEAR.search(text)
    mark = SCOPUS_PAGE_MARK.search(text)
    page = SCOPUS_PAGE.match(text, mark.end()) if mark else None
    key = None
    if surname and year and page:
        key = ("scopus", lower_az(surname), year.group(1), lower_az(page.group(1)))
    return dois, key


def names(work, ref):
    wd, wk = work
    rd, rk = ref
    if set(wd) & set(rd):
        return True
    return wk is not None and wk == rk and not (wd and rd)


def stored(converted):
    return converted[:MAX_WIDTH]


# ---- Readers ------------------------------------------------------------------------------


def decode(data):
    if data[:2] == b"\xff\xfe":
        return data[2:].decode("utf-16-le", errors="replace")
    if data[:3] == b"\xef\xbb\xbf":
        data = data[3:]
    return data.decode("utf-8", errors="replace")


def read_bytes(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    return data


def split_lines(text):
    return text.replace("\r\n", "\n").replace("\r", "\n").split("\n")


def tagged_records(path):
    """Records of a tagged export as dicts tag -> list of entries (AU, CR) or joined text."""
    records = []
    rec = None
    last = None
    multi = {"AU", "CR"}

    def finish():
        nonlocal rec
        if rec is not None:
            records.append(rec)
        rec = None

    for line in split_lines(decode(read_bytes(path))):
        if line.startswith("   ") and rec is not None and last:
            value = line[3:]
            if last in multi:
                rec[last].append(value)
            else:
                rec[last][-1] = rec[last][-1] + " " + value
            continue
        if not line.strip():
            continue
        tag, value = line[:2], line[3:]
        if tag in ("FN", "VR") and rec is None:
            continue
        if tag == "EF":
            finish()
            continue
        if tag == "ER":
            finish()
            last = None
            continue
        if tag == "PT" and rec is not None:
            finish()  # a record that lacks its ER: the next record's first line ends it
        if rec is None:
            rec = {}
        rec.setdefault(tag, []).append(value)
        last = tag
    finish()
    out = []
    for r in records:
        d = {t: (v if t in multi else " ".join(v)) for t, v in r.items()}
        out.append(d)
    return out


def tab_records(path):
    lines = split_lines(decode(read_bytes(path)))
    header = lines[0].split("\t")
    out = []
    for line in lines[1:]:
        if not line:
            continue
        fields = line.split("\t")
        extra = fields[len(header):]
        if any(f for f in extra):
            continue  # malformed
        d = {}
        for tag, value in zip(header, fields):
            if tag in ("AU", "CR"):
                d[tag] = [e for e in value.split("; ")] if value else []
            else:
                d[tag] = value
        out.append(d)
    return out


def text_record(d):
    """(key, doi, fields for the own form, refs) of a tagged or tab-delimited record."""
    key = convert(d.get("UT", "")) if d.get("UT") else ""
    refs = [stored(c) for c in (convert(r) for r in d.get("CR", [])) if c]
    au = d.get("AU", [])
    return {
        "key": key,
        "doi": d.get("DI", ""),
        "au": convert(au[0]) if au else "",
        "py": convert(d.get("PY", "")),
        "j9": convert(d.get("J9", "")),
        "vl": convert(d.get("VL", "")),
        "bp": convert(d.get("BP", "")),
        "di": convert(d.get("DI", "")),
        "refs": refs,
        "raw_refs": [c for c in (convert(r) for r in d.get("CR", [])) if c],
    }


def own_form(r):
    parts = [r["au"].replace(",", "", 1) if r["au"] else "[Anonymous]"]
    if r["py"]:
        parts.append(r["py"])
    if r["j9"]:
        parts.append(r["j9"])
    if r["vl"]:
        parts.append("V" + r["vl"])
    if r["bp"]:
        parts.append("P" + r["bp"])
    if r["di"]:
        parts.append("DOI " + r["di"])
    return ", ".join(parts)


def scopus_records(path):
    """Rows of a Scopus CSV export as dicts column -> value (RFC 4180, read by the csv module)."""
    rows = csv.reader(io.StringIO(decode(read_bytes(path)), newline=""))
    header = [h.strip(" ") for h in next(rows)]
    out = []
    for row in rows:
        if not row or (len(row) == 1 and not row[0].strip(" ")):
            continue
        if [f.strip(" ") for f in row] == header:
            continue  # the header again
        if any(f.strip(" ") for f in row[len(header):]):
            continue  # malformed
        out.append(dict(zip(header, row)))
    return out


def scopus_record(d):
    """What a Scopus row gives: its key, DOI, the own form's fields and its references."""
    refs = [c for c in (convert(r) for r in d.get("References", "").split("; ")) if c]
    authors = convert(d.get("Authors", ""))
    if authors == "[No author name available]":
        authors = ""
    return {
        "key": convert(d.get("EID", "")),
        "doi": d.get("DOI", ""),
        "fields": {k: convert(d.get(k, "")) for k in ("Title", "Source title", "Volume", "Issue",
                                                       "Page start", "Page end", "Year", "DOI")},
        "authors": authors,
        "refs": [stored(c) for c in refs],
        "raw_refs": refs,
    }


def scopus_own_form(r):
    f = r["fields"]
    authors = "".join(", " if c == ";" else c for c in r["authors"]).replace(",  ", ", ")
    parts = [authors.strip(" ") or "[No author name available]"]
    for k in ("Title", "Source title", "Volume", "Issue"):
        if f[k]:
            parts.append(f[k])
    if f["Page start"]:
        parts.append("pp. " + f["Page start"] + ("-" + f["Page end"] if f["Page end"] else ""))
    if f["Year"]:
        parts.append("(" + f["Year"] + ")")
    if f["DOI"]:
        parts.append("DOI " + f["DOI"])
    return ", ".join(parts)


def openalex_works(path):
    """Works of a JSON Lines file, an API page or a JSON array."""
    text = read_bytes(path).decode("utf-8")
    try:
        doc = json.loads(text)
        if isinstance(doc, dict) and "results" in doc:
            return doc["results"]
        if isinstance(doc, list):
            return doc
        return [doc]
    except ValueError:
        pass
    return [json.loads(line) for line in text.split("\n") if line.strip()]


def short_id(url):
    return url.rsplit("/", 1)[-1] if isinstance(url, str) else None


# ---- The figures --------------------------------------------------------------------------


class Lookup:
    def __init__(self, values):
        import bisect

        self.bisect = bisect
        self.entries = sorted(set(lower_az(v).rstrip(" ") for v in values))

    def finds(self, ref):
        s = lower_az(ref).rstrip(" ")
        i = self.bisect.bisect_left(self.entries, s)
        return i < len(self.entries) and self.entries[i].startswith(s)

    def __len__(self):
        return len(self.entries)


def classify(groups):
    """groups: list of (a1, a2, rows) -> figures dict."""
    f = dict(kept=0, cr_rows=0, NB=0, NF=0, NR0=0, NB5=0)
    for a1, a2, rows in groups:
        if a1 == 0 and a2 == 0:
            continue
        f["kept"] += 1
        f["cr_rows"] += rows
        f["NB"] += a1 > 0 and a2 > 0
        f["NB5"] += a1 > 0 and a2 > 4
        f["NF"] += a1 > 0 and a2 == 0
        f["NR0"] += a1 == 0 and a2 > 0
    total = f["NB"] + f["NF"] + f["NR0"]
    f["DI"] = (f["NF"] - f["NB"]) / total if total else 0.0
    f["DI_"] = f["NF"] / total if total else 0.0
    d5 = f["NB5"] + f["NF"] + f["NR0"]
    f["DI5"] = (f["NF"] - f["NB5"]) / d5 if d5 else 0.0
    return f


def text_figures(citing, core_lines, cr_lines, exact, identify=identify):
    core_ids = [identify(c) for c in core_lines]
    cr_ids = [identify(c) for c in cr_lines]
    core = [stored(c) for c in core_lines]
    crl = [stored(c) for c in cr_lines]
    if not exact:
        cache = {}
        for r in citing:
            for full in r["raw_refs"]:
                hit = cache.get(full)
                if hit is None:
                    rid = identify(full)
                    hit = (any(names(w, rid) for w in core_ids), any(names(w, rid) for w in cr_ids))
                    cache[full] = hit
                if hit[0]:
                    core.append(stored(full))
                if hit[1]:
                    crl.append(stored(full))
    lc, lr = Lookup(core), Lookup(crl)
    groups = []
    for r in citing:
        a1 = sum(1 for s in r["refs"] if lc.finds(s))
        a2 = sum(1 for s in r["refs"] if lr.finds(s))
        groups.append((a1, a2, len(r["refs"])))
    f = classify(groups)
    f["fp_core"], f["fp_cr"] = len(lc), len(lr)
    return f


def check(directory):
    oracle = {}
    with open(os.path.join(directory, "oracle.txt"), encoding="utf-8") as fh:
        for line in fh:
            if line.startswith("#") or not line.strip():
                continue
            k, _, v = line.rstrip("\n").partition(" ")
            oracle[k] = v
    kind = oracle["kind"]
    files = [os.path.join(directory, f) for f in oracle["files"].split()]
    got = {}
    ident = identify_scopus if kind == "scopus" else identify
    if kind in ("tagged", "tab", "tab-utf16", "links", "scopus"):
        if kind == "links":
            rows = {}
            with open(files[0], newline="", encoding="utf-8") as fh:
                for row in csv.DictReader(fh):
                    rows.setdefault(row["NR"], []).append(row["CR"])
            citing = []
            for key, refs in rows.items():
                conv = [c for c in (convert(r) for r in refs) if c]
                if conv:
                    citing.append({"key": key, "refs": [stored(c) for c in conv], "raw_refs": conv})
            read_lines = lambda name: [
                c for c in (convert(l) for l in open(os.path.join(directory, name), encoding="utf-8")
                            .read().splitlines()) if c]
            core_lines, cr_lines = read_lines("core.txt"), read_lines("refs.txt")
        else:
            reader = {"tagged": tagged_records, "scopus": scopus_records}.get(kind, tab_records)
            record = scopus_record if kind == "scopus" else text_record
            records = [record(d) for f in files for d in reader(f)]
            focal_key = oracle["focal"]
            matches = [r for r in records if r["key"] == focal_key]
            if not matches:
                matches = [record(d) for d in reader(os.path.join(directory, oracle["focal_file"]))]
            focal = matches[0]
            seen, citing = set(), []
            for r in records:
                if not r["key"] or r["key"] in seen:
                    continue
                seen.add(r["key"])
                if r["key"] == focal_key or not r["refs"]:
                    continue
                citing.append(r)
            core_lines = [scopus_own_form(focal) if kind == "scopus" else own_form(focal)]
            cr_lines = focal["raw_refs"]
            widths = [len(c) for c in core_lines + cr_lines]
            widths += [len(c) for r in citing for c in r["raw_refs"]]
            got["width"] = min(MAX_WIDTH, max(widths + [1]))
        got["citing"] = len(citing)
        got["all_records_cr_rows"] = sum(len(r["refs"]) for r in citing)
        for prefix, exact in (("", False), ("exact_", True)):
            for k, v in text_figures(citing, core_lines, cr_lines, exact, ident).items():
                got[prefix + k] = v
    else:
        works = [w for f in files for w in openalex_works(f)]
        with open(os.path.join(directory, oracle["focal_file"]), encoding="utf-8") as fh:
            focal = json.loads(fh.readline())
        focal_id = short_id(focal["id"])
        fp_refs = set(short_id(u) for u in focal["referenced_works"])
        seen, groups, rows_all = set(), [], 0
        for w in works:
            wid = short_id(w.get("id"))
            if not wid or wid in seen:
                continue
            seen.add(wid)
            refs = [short_id(u) for u in w.get("referenced_works") or []]
            if wid == focal_id or not refs:
                continue
            rows_all += len(refs)
            groups.append((sum(r == focal_id for r in refs), sum(r in fp_refs for r in refs),
                           len(refs)))
        got["citing"] = len(groups)
        got["all_records_cr_rows"] = rows_all
        f = classify(groups)
        f["fp_core"], f["fp_cr"] = 1, len(fp_refs)
        for prefix in ("", "exact_"):
            for k, v in f.items():
                got[prefix + k] = v
    got["all_records_kept"] = got["citing"]

    bad = []
    for k, v in sorted(got.items()):
        if k not in oracle:
            continue
        if isinstance(v, float):
            ok = abs(float(oracle[k]) - v) < 6e-7
        else:
            ok = int(oracle[k]) == v
        if not ok:
            bad.append(f"{k}: oracle {oracle[k]}, export gives {v}")
    missing = [k for k in ("kept", "NB", "NF", "NR0", "NB5", "DI") if k not in oracle]
    bad += [f"{k}: not in oracle.txt" for k in missing]
    print(f"{directory}: {kind}, {got['citing']} citing records, kept {got['kept']}, "
          f"NB {got['NB']} NF {got['NF']} NR0 {got['NR0']} NB5 {got['NB5']}: "
          + ("agrees" if not bad else "DIFFERS"))
    for b in bad:
        print("  " + b)
    return not bad


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    ok = all([check(d) for d in sys.argv[1:]])
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
