#!/usr/bin/python3
"""Writes the Apple Health import's test fixtures into a folder.

make_fixtures.py DIR          the realistic export and the hostile cases
make_fixtures.py DIR --bomb   one export.zip whose export.xml inflates one
                              byte past 256 MiB (a few hundred KiB on disk)

Standard library only. Nothing here is committed as a binary: the tests
run this script into a temporary folder.
"""

import io
import os
import struct
import sys
import zipfile

DTD = """<!DOCTYPE HealthData [
<!-- HealthKit Export Version: 13 -->
<!ELEMENT HealthData (ExportDate,Me,(Record|Correlation|Workout|ActivitySummary|ClinicalRecord|Audiogram|VisionPrescription)*)>
<!ATTLIST HealthData
  locale CDATA #REQUIRED
>
<!ELEMENT ExportDate EMPTY>
<!ATTLIST ExportDate
  value CDATA #REQUIRED
>
<!ELEMENT Me EMPTY>
<!ATTLIST Me
  HKCharacteristicTypeIdentifierDateOfBirth         CDATA #REQUIRED
  HKCharacteristicTypeIdentifierBiologicalSex       CDATA #REQUIRED
  HKCharacteristicTypeIdentifierBloodType           CDATA #REQUIRED
  HKCharacteristicTypeIdentifierFitzpatrickSkinType CDATA #REQUIRED
>
<!ELEMENT Record ((MetadataEntry|HeartRateVariabilityMetadataList)*)>
<!ATTLIST Record
  type          CDATA #REQUIRED
  unit          CDATA #IMPLIED
  value         CDATA #IMPLIED
  sourceName    CDATA #REQUIRED
  sourceVersion CDATA #IMPLIED
  device        CDATA #IMPLIED
  creationDate  CDATA #IMPLIED
  startDate     CDATA #REQUIRED
  endDate       CDATA #REQUIRED
>
<!ELEMENT MetadataEntry EMPTY>
<!ATTLIST MetadataEntry
  key   CDATA #REQUIRED
  value CDATA #REQUIRED
>
<!ELEMENT Workout ((MetadataEntry|WorkoutEvent|WorkoutRoute|WorkoutStatistics)*)>
<!ATTLIST Workout
  workoutActivityType   CDATA #REQUIRED
  duration              CDATA #IMPLIED
  durationUnit          CDATA #IMPLIED
  totalDistance         CDATA #IMPLIED
  totalDistanceUnit     CDATA #IMPLIED
  totalEnergyBurned     CDATA #IMPLIED
  totalEnergyBurnedUnit CDATA #IMPLIED
  sourceName            CDATA #REQUIRED
  sourceVersion         CDATA #IMPLIED
  device                CDATA #IMPLIED
  creationDate          CDATA #IMPLIED
  startDate             CDATA #REQUIRED
  endDate               CDATA #REQUIRED
>
<!ELEMENT WorkoutStatistics EMPTY>
<!ATTLIST WorkoutStatistics
  type      CDATA #REQUIRED
  startDate CDATA #REQUIRED
  endDate   CDATA #REQUIRED
  sum       CDATA #IMPLIED
  unit      CDATA #IMPLIED
>
]>
"""

PHONE = 'sourceName="Ada\u2019s iPhone" sourceVersion="17.2" device="&lt;&lt;HKDevice: 0x2830&gt;, name:iPhone&gt;"'
WATCH = 'sourceName="Ada\u2019s Apple Watch" sourceVersion="10.2"'
SCALE = 'sourceName="Scale &amp; Co" sourceVersion="3"'


def record(kind, source, start, end, value=None, unit=None, metadata=()):
    attrs = f'type="{kind}" {source}'
    if unit is not None:
        attrs += f' unit="{unit}"'
    attrs += f' creationDate="{end}" startDate="{start}" endDate="{end}"'
    if value is not None:
        attrs += f' value="{value}"'
    if not metadata:
        return f' <Record {attrs}/>\n'
    inner = "".join(f'  <MetadataEntry key="{k}" value="{v}"/>\n' for k, v in metadata)
    return f' <Record {attrs}>\n{inner} </Record>\n'


def realistic_export():
    """Three days of three sources in the four time forms. What it sums to
    is asserted by the tests."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n', DTD,
           '<HealthData locale="en_US">\n',
           ' <ExportDate value="2024-03-08 09:00:00 +0100"/>\n',
           ' <Me HKCharacteristicTypeIdentifierDateOfBirth="1990-01-01" '
           'HKCharacteristicTypeIdentifierBiologicalSex="HKBiologicalSexFemale" '
           'HKCharacteristicTypeIdentifierBloodType="HKBloodTypeNotSet" '
           'HKCharacteristicTypeIdentifierFitzpatrickSkinType="HKFitzpatrickSkinTypeNotSet"/>\n']
    steps = "HKQuantityTypeIdentifierStepCount"
    # 2024-03-05: phone and watch both count steps (both add up).
    out.append(record(steps, PHONE, "2024-03-05 08:00:00 +0100", "2024-03-05 08:30:00 +0100", 1200, "count",
                      [("HKMetadataKeyWasUserEntered", "0")]))
    out.append(record(steps, WATCH, "2024-03-05 08:00:00 +0100", "2024-03-05 08:30:00 +0100", 800, "count"))
    # The same record again (a repeated export) counts once.
    out.append(record(steps, PHONE, "2024-03-05 08:00:00 +0100", "2024-03-05 08:30:00 +0100", 9999, "count"))
    out.append(record("HKQuantityTypeIdentifierActiveEnergyBurned", WATCH, "2024-03-05T12:00:00+01:00",
                      "2024-03-05T12:30:00+01:00", "418.4", "kJ"))
    out.append(record("HKQuantityTypeIdentifierBodyMass", SCALE, "2024-03-05 07:00:00", "2024-03-05 07:00:00",
                      154, "lb"))
    out.append(record("HKQuantityTypeIdentifierHeartRateVariabilitySDNN", WATCH, "2024-03-05", "2024-03-05",
                      "40.5", "ms"))
    out.append(record("HKQuantityTypeIdentifierHeartRateVariabilitySDNN", WATCH, "2024-03-05 03:00:00 +0100",
                      "2024-03-05 03:01:00 +0100", "41.968", "ms"))
    # Sleep from 23:00 on the 5th to 07:00 on the 6th belongs to the 6th.
    out.append(record("HKCategoryTypeIdentifierSleepAnalysis", WATCH, "2024-03-05 23:00:00 +0100",
                      "2024-03-06 01:00:00 +0100", "HKCategoryValueSleepAnalysisAsleepCore"))
    out.append(record("HKCategoryTypeIdentifierSleepAnalysis", WATCH, "2024-03-06 01:00:00 +0100",
                      "2024-03-06 02:30:00 +0100", "HKCategoryValueSleepAnalysisAsleepDeep"))
    out.append(record("HKCategoryTypeIdentifierSleepAnalysis", WATCH, "2024-03-06 02:30:00 +0100",
                      "2024-03-06 03:00:00 +0100", "HKCategoryValueSleepAnalysisAwake"))
    out.append(record("HKCategoryTypeIdentifierSleepAnalysis", PHONE, "2024-03-05 22:30:00 +0100",
                      "2024-03-06 07:00:00 +0100", "HKCategoryValueSleepAnalysisInBed"))
    # A type that is not read, and a record whose start does not parse.
    out.append(record("HKQuantityTypeIdentifierHeartRate", WATCH, "2024-03-06 09:00:00 +0100",
                      "2024-03-06 09:00:00 +0100", 70, "count/min"))
    out.append(record(steps, PHONE, "yesterday", "2024-03-06 09:00:00 +0100", 50, "count"))
    out.append(record("HKQuantityTypeIdentifierDietaryWater", PHONE, "2024-03-06 10:00:00 +0100",
                      "2024-03-06 10:00:00 +0100", "0.5", "L"))
    out.append(record("HKCategoryTypeIdentifierMindfulSession", PHONE, "2024-03-06 12:00:00 +0100",
                      "2024-03-06 12:10:00 +0100", "HKCategoryValueNotApplicable"))
    out.append(record("HKQuantityTypeIdentifierRestingHeartRate", WATCH, "2024-03-06 00:00:00 +0100",
                      "2024-03-06 23:59:00 +0100", 58, "count/min"))
    out.append(' <Workout workoutActivityType="HKWorkoutActivityTypeRunning" duration="1.5" durationUnit="hr" '
               'totalDistance="14" totalDistanceUnit="km" totalEnergyBurned="2092" totalEnergyBurnedUnit="kJ" '
               f'{WATCH} creationDate="2024-03-07 09:35:00 +0100" startDate="2024-03-07 08:00:00 +0100" '
               'endDate="2024-03-07 09:30:00 +0100">\n'
               '  <MetadataEntry key="HKIndoorWorkout" value="0"/>\n'
               '  <WorkoutStatistics type="HKQuantityTypeIdentifierActiveEnergyBurned" '
               'startDate="2024-03-07 08:00:00 +0100" endDate="2024-03-07 09:30:00 +0100" sum="500" unit="kcal"/>\n'
               ' </Workout>\n')
    out.append(f' <Workout workoutActivityType="HKWorkoutActivityTypeYoga" {PHONE} '
               'startDate="2024-03-07T18:00:00+01:00" endDate="2024-03-07T18:45:00+01:00"/>\n')
    out.append(' <ActivitySummary dateComponents="2024-03-07" activeEnergyBurned="500"/>\n')
    out.append('</HealthData>\n')
    return "".join(out)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data.encode("utf-8") if isinstance(data, str) else data)


def write_zip(path, entries, zip64=False):
    """entries: (name, bytes) pairs; a name of str type, stored deflated."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            if zip64:
                with z.open(zipfile.ZipInfo(name, (2024, 3, 8, 9, 0, 0)), "w", force_zip64=True) as f:
                    f.write(data)
            else:
                z.writestr(name, data)


def patch_name(path, placeholder, raw):
    """Replaces an entry name in the local header and the central directory
    by raw bytes of the same length (zipfile refuses a NUL in a name)."""
    data = bytearray(open(path, "rb").read())
    assert len(placeholder) == len(raw)
    count = 0
    at = data.find(placeholder)
    while at >= 0:
        data[at:at + len(raw)] = raw
        count += 1
        at = data.find(placeholder, at + 1)
    assert count == 2, count
    write(path, bytes(data))


def main(out, bomb):
    os.makedirs(out, exist_ok=True)
    if bomb:
        # <HealthData> and blanks: 256 MiB and one byte after inflating.
        cap = 256 * 1024 * 1024
        head, tail = b"<HealthData>", b"</HealthData>"
        with zipfile.ZipFile(os.path.join(out, "bomb.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
            with z.open("export.xml", "w", force_zip64=True) as f:
                f.write(head)
                block = b" " * (1 << 20)
                left = cap + 1 - len(head) - len(tail)
                while left > 0:
                    n = min(left, len(block))
                    f.write(block[:n])
                    left -= n
                f.write(tail)
        return

    xml = realistic_export()
    write(os.path.join(out, "export.xml"), xml)
    cda = '<?xml version="1.0"?><ClinicalDocument/>'
    write_zip(os.path.join(out, "export.zip"), [
        ("apple_health_export/", b""),
        ("apple_health_export/export.xml", xml.encode()),
        ("apple_health_export/export_cda.xml", cda.encode()),
        ("apple_health_export/electrocardiograms/ecg_2024-03-05.csv", b"Name,Ada\n"),
    ])
    write_zip(os.path.join(out, "export64.zip"), [("apple_health_export/export.xml", xml.encode())], zip64=True)

    empty = '<?xml version="1.0" encoding="UTF-8"?>\n<HealthData locale="en_US"><ExportDate value="2024-03-08"/></HealthData>\n'
    other = empty.replace('locale="en_US"', 'locale="de_DE"')
    write_zip(os.path.join(out, "root_upper.zip"), [("Export.XML", empty.encode())])
    write_zip(os.path.join(out, "preferred.zip"), [("backup/export.xml", b"not xml at all"),
                                                   ("apple_health_export/export.xml", other.encode())])
    write_zip(os.path.join(out, "cda_only.zip"), [("apple_health_export/export_cda.xml", cda.encode())])
    write(os.path.join(out, "zip_named.xml"), open(os.path.join(out, "export.zip"), "rb").read())
    write(os.path.join(out, "not_a.zip"), empty)

    for i, name in enumerate(["../x", "a/../b", "C:x", "\\x", "/x", "..\\x", "a\\..\\b"]):
        for where, entries in (("first", [(name, b"x"), ("export.xml", empty.encode())]),
                               ("last", [("export.xml", empty.encode()), (name, b"x")])):
            write_zip(os.path.join(out, f"unsafe_{i}_{where}.zip"), entries)
    write_zip(os.path.join(out, "unsafe_nul.zip"), [("export.xml", empty.encode()), ("evilXname.xml", b"x")])
    patch_name(os.path.join(out, "unsafe_nul.zip"), b"evilXname.xml", b"evil\0name.xml")

    # 10001 entries, an unsafe one among them: the count is refused first.
    many = [(f"f{i}.txt", b"") for i in range(10000)] + [("../evil", b"")]
    write_zip(os.path.join(out, "many_10001.zip"), many)
    write_zip(os.path.join(out, "many_10000.zip"), [(f"f{i}.txt", b"") for i in range(9999)] + [("export.xml", empty.encode())])

    for name, text in {
        "laughs.xml": '<?xml version="1.0"?>\n<!DOCTYPE HealthData [\n<!ENTITY a "lol">\n'
                      + "".join(f'<!ENTITY {chr(98 + i)} "{("&" + chr(97 + i) + ";") * 10}">\n' for i in range(9))
                      + ']>\n<HealthData>&j;</HealthData>\n',
        "system_tab.xml": '<?xml version="1.0"?>\n<!DOCTYPE HealthData SYSTEM\t"health.dtd">\n<HealthData/>\n',
        "system_newline.xml": '<?xml version="1.0"?>\n<!DOCTYPE HealthData SYSTEM\n"health.dtd">\n<HealthData/>\n',
        "public.xml": '<!DOCTYPE HealthData PUBLIC "-//X//EN" "x.dtd"><HealthData/>',
        "parameter_entity.xml": '<!DOCTYPE HealthData [\n<!ENTITY % p "<!ELEMENT x ANY>">\n]>\n<HealthData/>\n',
        "undeclared_entity.xml": '<HealthData><Record type="x" value="&nope;"/></HealthData>',
        "no_root.xml": '<?xml version="1.0"?>\n<Export><Record type="HKQuantityTypeIdentifierStepCount" '
                       'sourceName="p" startDate="2024-03-05" endDate="2024-03-05" value="5"/></Export>\n',
        "latin1.xml": '<?xml version="1.0" encoding="ISO-8859-1"?>\n<HealthData/>\n',
        "utf8_lower.xml": '<?xml version="1.0" encoding="utf-8"?>\n<HealthData/>\n',
        "nested.xml": "<HealthData>" + "<a>" * 100000 + "</a>" * 100000 + "</HealthData>",
    }.items():
        write(os.path.join(out, name), text)
    write(os.path.join(out, "utf16.xml"), '<?xml version="1.0" encoding="UTF-16"?>\n<HealthData/>\n'.encode("utf-16"))

    # A symbolic-link entry, stored as a link by zip -y.
    linkdir = os.path.join(out, "linkdir")
    os.makedirs(linkdir, exist_ok=True)
    write(os.path.join(linkdir, "export.xml"), empty)
    if not os.path.lexists(os.path.join(linkdir, "link.xml")):
        os.symlink("/etc/passwd", os.path.join(linkdir, "link.xml"))
    import subprocess
    subprocess.run(["zip", "-q", "-y", os.path.join(out, "symlink.zip"), "export.xml", "link.xml"],
                   cwd=linkdir, check=True)


if __name__ == "__main__":
    main(sys.argv[1], "--bomb" in sys.argv[2:])
