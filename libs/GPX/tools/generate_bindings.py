#!/usr/bin/env python3
"""Writes the GPX binding classes (gpx10, gpx11, gpxx2, gpxx3) from the tables
below: one header per schema type, one source file per schema with the
readers, writers and the schema map. The generated files are checked in; run
this after changing a table. With --check it writes nothing and fails when a
generated file differs from what is checked in.

Member notation, in schema order (elements first, then attributes):
  name?:T    optional child element        name*:T   repeated child element
  name:T     required child element        *any      xs:any content
  @name:T    required attribute            @name?:T  optional attribute
  @name=V:T  required attribute whose value a tree built in code always
             gets (V), so the member-wise constructor does not take it
T is a type of the same schema or one of the built-in value types.
"""

import argparse
import os
import sys

BUILTINS = {
    'string': 'gpx::string_t',
    'decimal': 'gpx::decimal_t',
    'integer': 'gpx::integer_t',
    'unsignedInt': 'gpx::unsignedInt_t',
    'boolean': 'gpx::boolean_t',
    'dateTime': 'gpx::dateTime_t',
    'gYear': 'gpx::gYear_t',
    'hexBinary': 'gpx::hexBinary_t',
}


class Complex:
    """A complex type; with `element` set, the type of that global element."""

    def __init__(self, name, members, used_by=(), element=None, note=None):
        self.name = name
        self.members = [parse_member(m) for m in members.split()]
        self.used_by = used_by
        self.element = element
        self.note = note


class Simple:
    """A named simple type over a built-in; `check` is what its value
    constructor refuses: ('range', low, low_inclusive, high, high_inclusive),
    ('enum', [values]) or ('length', n)."""

    def __init__(self, name, base, restriction, check=None, note=None):
        self.name = name
        self.base = base
        self.restriction = restriction
        self.check = check
        self.note = note


class SimpleContent:
    """A complex type with simple content and attributes."""

    def __init__(self, name, base, members, used_by=(), note=None):
        self.name = name
        self.base = base
        self.members = [parse_member(m) for m in members.split()]
        self.used_by = used_by
        self.note = note


class Member:
    def __init__(self, kind, name, type_name=None, fixed=None):
        self.kind = kind  # 'opt', 'list', 'req', 'any', 'attr', 'optattr'
        self.name = name
        self.type_name = type_name
        self.fixed = fixed


def parse_member(text):
    if text == '*any':
        return Member('any', 'any')
    if text.startswith('@'):
        name, type_name = text[1:].split(':')
        if name.endswith('?'):
            return Member('optattr', name[:-1], type_name)
        if '=' in name:
            name, fixed = name.split('=')
            return Member('attr', name, type_name, fixed)
        return Member('attr', name, type_name)
    name, type_name = text.split(':')
    if name.endswith('?'):
        return Member('opt', name[:-1], type_name)
    if name.endswith('*'):
        return Member('list', name[:-1], type_name)
    return Member('req', name, type_name)


class Schema:
    def __init__(self, ns, title, xsd_id, uri, types, build_in_code=True):
        self.ns = ns
        self.prefix = ns.upper()
        self.title = title
        self.xsd_id = xsd_id
        self.uri = uri  # C++ expression of the namespace URI
        self.types = types
        # Whether trees are built in code: member-wise and value constructors.
        self.build_in_code = build_in_code
        self.by_name = {t.name: t for t in types}


LAT_90 = ('range', '-90.0', True, '90.0', True)

GPX10 = Schema('gpx10', 'GPX 1.0', 25100, 'L"http://www.topografix.com/GPX/1/0"', [
    Complex('Gpx_t', element='gpx', note='the document root', members='''
        name?:string desc?:string author?:string email?:emailType url?:string urlname?:string
        time?:dateTime keywords?:string bounds?:boundsType wpt*:Wpt_t rte*:Rte_t trk*:Trk_t *any
        @version=1.0:string @creator:string'''),
    Complex('Wpt_t', used_by=('wpt', 'rtept'), members='''
        ele?:decimal time?:dateTime magvar?:degreesType geoidheight?:decimal name?:string cmt?:string
        desc?:string src?:string url?:string urlname?:string sym?:string type?:string fix?:fixType
        sat?:unsignedInt hdop?:decimal vdop?:decimal pdop?:decimal ageofdgpsdata?:decimal
        dgpsid?:dgpsStationType *any @lat:latitudeType @lon:longitudeType'''),
    Complex('Rte_t', used_by=('rte',), members='''
        name?:string cmt?:string desc?:string src?:string url?:string urlname?:string
        number?:unsignedInt *any rtept*:Wpt_t'''),
    Complex('Trk_t', used_by=('trk',), members='''
        name?:string cmt?:string desc?:string src?:string url?:string urlname?:string
        number?:unsignedInt *any trkseg*:TrackSeg_t'''),
    Complex('TrackSeg_t', used_by=('trkseg',), members='trkpt*:TrackPoint_t'),
    Complex('TrackPoint_t', used_by=('trkpt',), members='''
        ele?:decimal time?:dateTime course?:degreesType speed?:decimal magvar?:degreesType
        geoidheight?:decimal name?:string cmt?:string desc?:string src?:string url?:string
        urlname?:string sym?:string type?:string fix?:fixType sat?:unsignedInt hdop?:decimal
        vdop?:decimal pdop?:decimal ageofdgpsdata?:decimal dgpsid?:dgpsStationType *any
        @lat:latitudeType @lon:longitudeType'''),
    Complex('boundsType', used_by=('bounds',), members='''
        @minlat:latitudeType @minlon:longitudeType @maxlat:latitudeType @maxlon:longitudeType'''),
    Simple('latitudeType', 'decimal', 'xs:decimal from -90.0 to 90.0, both included', LAT_90),
    Simple('longitudeType', 'decimal', 'xs:decimal from -180.0 to 180.0, both included',
           ('range', '-180.0', True, '180.0', True)),
    Simple('degreesType', 'decimal', 'xs:decimal from 0.0 to 360.0, both included'),
    Simple('fixType', 'string', 'xs:string, one of "none", "2d", "3d", "dgps", "pps"'),
    Simple('dgpsStationType', 'integer', 'xs:integer from 0 to 1023, both included'),
    Simple('emailType', 'string', 'xs:string without facets'),
])

GPX11 = Schema('gpx11', 'GPX 1.1', 25101, 'L"http://www.topografix.com/GPX/1/1"', [
    Complex('gpxType', element='gpx', note='the document root', members='''
        metadata?:metadataType wpt*:wptType rte*:rteType trk*:trkType extensions?:extensionsType
        @version=1.1:string @creator:string'''),
    Complex('metadataType', used_by=('metadata',), members='''
        name?:string desc?:string author?:personType copyright?:copyrightType link*:linkType
        time?:dateTime keywords?:string bounds?:boundsType extensions?:extensionsType'''),
    Complex('wptType', used_by=('wpt', 'rtept', 'trkpt'), members='''
        ele?:decimal time?:dateTime magvar?:degreesType geoidheight?:decimal name?:string cmt?:string
        desc?:string src?:string link*:linkType sym?:string type?:string fix?:fixType
        sat?:unsignedInt hdop?:decimal vdop?:decimal pdop?:decimal ageofdgpsdata?:decimal
        dgpsid?:dgpsStationType extensions?:extensionsType @lat:latitudeType @lon:longitudeType'''),
    Complex('rteType', used_by=('rte',), members='''
        name?:string cmt?:string desc?:string src?:string link*:linkType number?:unsignedInt
        type?:string extensions?:extensionsType rtept*:wptType'''),
    Complex('trkType', used_by=('trk',), members='''
        name?:string cmt?:string desc?:string src?:string link*:linkType number?:unsignedInt
        type?:string extensions?:extensionsType trkseg*:trksegType'''),
    Complex('trksegType', used_by=('trkseg',), members='trkpt*:wptType extensions?:extensionsType'),
    Complex('extensionsType', used_by=('extensions',), members='*any',
            note='every child element is an entry: an object of a registered global element, else a placeholder'),
    Complex('linkType', used_by=('link',), members='text?:string type?:string @href:string',
            note='"href" is an xs:anyURI, held as its text'),
    Complex('personType', used_by=('author',), members='name?:string email?:emailType link?:linkType'),
    Complex('emailType', used_by=('email',), members='@id:string @domain:string'),
    Complex('copyrightType', used_by=('copyright',), members='year?:gYear license?:string @author:string',
            note='"license" is an xs:anyURI, held as its text'),
    Complex('boundsType', used_by=('bounds',), members='''
        @minlat:latitudeType @minlon:longitudeType @maxlat:latitudeType @maxlon:longitudeType'''),
    Simple('latitudeType', 'decimal', 'xs:decimal from -90.0 to 90.0, both included', LAT_90),
    Simple('longitudeType', 'decimal', 'xs:decimal from -180.0 included to 180.0 excluded',
           ('range', '-180.0', True, '180.0', False)),
    Simple('degreesType', 'decimal', 'xs:decimal from 0.0 included to 360.0 excluded'),
    Simple('fixType', 'string', 'xs:string, one of "none", "2d", "3d", "dgps", "pps"'),
    Simple('dgpsStationType', 'integer', 'xs:integer from 0 to 1023, both included'),
])

GPXX2 = Schema('gpxx2', 'GPX extensions v2', 25102,
               'std::wstring(xml::kMakerWebHost) + L"/xmlschemas/GpxExtensions/v2"', [
    Complex('WaypointExtension_t', element='WaypointExtension', members='''
        Proximity?:Meters_t Temperature?:DegreesCelsius_t Depth?:Meters_t DisplayMode?:DisplayMode_t
        Categories?:Categories_t'''),
    Complex('RouteExtension_t', element='RouteExtension', members='IsAutoNamed:boolean'),
    Complex('TrackPointExtension_t', element='TrackPointExtension',
            members='Temperature?:DegreesCelsius_t Depth?:Meters_t'),
    Complex('Categories_t', used_by=('Categories',), members='Category*:string'),
    Simple('Meters_t', 'decimal', 'xs:double without facets', note='a distance in metres'),
    Simple('DegreesCelsius_t', 'decimal', 'xs:double without facets', note='a temperature in degrees Celsius'),
    Simple('DisplayMode_t', 'string', 'xs:token, one of "SymbolOnly", "SymbolAndName", "SymbolAndDescription"'),
], build_in_code=False)

DISPLAY_COLORS = ['Black', 'DarkRed', 'DarkGreen', 'DarkYellow', 'DarkBlue', 'DarkMagenta', 'DarkCyan',
                  'LightGray', 'DarkGray', 'Red', 'Green', 'Yellow', 'Blue', 'Magenta', 'Cyan', 'White',
                  'Transparent']

GPXX3 = Schema('gpxx3', 'GPX extensions v3', 25103,
               'std::wstring(xml::kMakerWebHost) + L"/xmlschemas/GpxExtensions/v3"', [
    Complex('WaypointExtension_t', element='WaypointExtension', members='''
        Proximity?:Meters_t Temperature?:DegreesCelsius_t Depth?:Meters_t DisplayMode?:DisplayMode_t
        Categories?:Categories_t Address?:Address_t PhoneNumber*:PhoneNumber_t Extensions?:Extensions_t'''),
    Complex('RouteExtension_t', element='RouteExtension',
            members='IsAutoNamed:boolean DisplayColor?:DisplayColor_t Extensions?:Extensions_t'),
    Complex('RoutePointExtension_t', element='RoutePointExtension',
            members='Subclass?:Subclass_t rpt*:AutoroutePoint_t Extensions?:Extensions_t'),
    Complex('TrackExtension_t', element='TrackExtension',
            members='DisplayColor?:DisplayColor_t Extensions?:Extensions_t'),
    Complex('TrackPointExtension_t', element='TrackPointExtension',
            members='Temperature?:DegreesCelsius_t Depth?:Meters_t Extensions?:Extensions_t'),
    Complex('Categories_t', used_by=('Categories',), members='Category*:string'),
    Complex('Address_t', used_by=('Address',), members='''
        StreetAddress*:string City?:string State?:string Country?:string PostalCode?:string
        Extensions?:Extensions_t'''),
    Complex('AutoroutePoint_t', used_by=('rpt',), members='Subclass?:Subclass_t @lat:Latitude_t @lon:Longitude_t',
            note='an intermediate point that the device put into a route'),
    Complex('Extensions_t', used_by=('Extensions',), members='*any',
            note='every child element is an entry: an object of a registered global element, else a placeholder'),
    SimpleContent('PhoneNumber_t', 'string', '@Category?:string', used_by=('PhoneNumber',),
                  note='the number is the text of the element'),
    Simple('Meters_t', 'decimal', 'xs:double without facets', note='a distance in metres'),
    Simple('DegreesCelsius_t', 'decimal', 'xs:double without facets', note='a temperature in degrees Celsius'),
    Simple('DisplayMode_t', 'string', 'xs:token, one of "SymbolOnly", "SymbolAndName", "SymbolAndDescription"',
           ('enum', ['SymbolOnly', 'SymbolAndName', 'SymbolAndDescription'])),
    Simple('DisplayColor_t', 'string', 'xs:token, one of the seventeen colours listed below',
           ('enum', DISPLAY_COLORS)),
    Simple('Subclass_t', 'hexBinary', 'xs:hexBinary of exactly 18 bytes', ('length', 18),
           note='the subclass code of a route point'),
    Simple('Latitude_t', 'decimal', 'xs:decimal from -90.0 to 90.0, both included', LAT_90,
           note='degrees on the WGS 84 datum'),
    Simple('Longitude_t', 'decimal', 'xs:decimal from -180.0 included to 180.0 excluded',
           ('range', '-180.0', True, '180.0', False), note='degrees on the WGS 84 datum'),
])

SCHEMAS = [GPX10, GPX11, GPXX2, GPXX3]

SCRIPT = 'libs/GPX/tools/generate_bindings.py'
GENERATED = f'Generated by {SCRIPT}; do not edit.'
# The header of the built-in value types, and the type of xs:any content.
BUILTIN_HEADER = 'GPX_BuiltIn.h'
WILDCARDS = 'gpx::Wildcards_t'


def cpp_type(schema, type_name):
    if type_name in BUILTINS:
        return BUILTINS[type_name]
    if type_name not in schema.by_name:
        raise SystemExit(f'{schema.ns}: unknown type {type_name}')
    return type_name


def member_type(schema, m):
    if m.kind == 'any':
        return WILDCARDS
    t = cpp_type(schema, m.type_name)
    if m.kind in ('opt', 'optattr'):
        return f'xml::Optional_t<{t}>'
    if m.kind == 'list':
        return f'xml::Vector_t<{t}>'
    return t


def header_name(schema, type_name):
    return f'{schema.ns}/{schema.prefix}_{type_name}.h'


def quote_list(names):
    quoted = [f'"{n}"' for n in names]
    return quoted[0] if len(quoted) == 1 else ', '.join(quoted[:-1]) + ' and ' + quoted[-1]


def includes_for(schema, t):
    own = set()
    runtime = set()
    for m in t.members:
        if m.kind == 'any':
            runtime.add(BUILTIN_HEADER)
            continue
        if m.kind in ('opt', 'optattr'):
            runtime.add('XML_Optional.h')
        if m.kind == 'list':
            runtime.add('XML_Vector.h')
        if m.type_name in BUILTINS:
            runtime.add(BUILTIN_HEADER)
        else:
            own.add(header_name(schema, m.type_name))
    return sorted(runtime), sorted(own)


def ctor_params(schema, t):
    """The member-wise constructor's parameters: (type, name) in schema order."""
    return [(member_type(schema, m), m.name) for m in t.members if m.fixed is None]


def reader_init(m):
    if m.kind == 'any':
        return f'{m.name}(xml::ReadWildcards(element, stream))'
    if m.kind in ('opt', 'req'):
        return f'{m.name}(xml::GetChildElement(element, L"{m.name}"), stream)'
    if m.kind == 'list':
        return f'{m.name}(xml::GetChildElements(element, L"{m.name}"), stream)'
    return f'{m.name}(xml::GetAttributeNode(element, L"{m.name}"), stream)'


def writer_line(m):
    if m.kind == 'any':
        return f'xml::WriteWildcards({m.name}, element);'
    if m.kind in ('opt', 'list'):
        return f'{m.name}.Write(element, L"{m.name}");'
    if m.kind == 'req':
        return f'{m.name}.WriteAsChild(element, L"{m.name}");'
    if m.kind == 'attr':
        return f'{m.name}.WriteAsAttribute(element, L"{m.name}");'
    return f'{m.name}.WriteAttribute(element, L"{m.name}");'


def member_comment(m):
    if m.kind in ('attr', 'optattr'):
        return f'  // attribute "{m.name}"' + (', always "' + m.fixed + '" when built in code' if m.fixed else '')
    if m.kind == 'any':
        return '  // xs:any content'
    return ''


def comment(text, indent=''):
    """Comment lines of at most 118 columns."""
    lines = []
    line = indent + '//'
    for word in text.split():
        if len(line) + 1 + len(word) > 118:
            lines.append(line)
            line = indent + '//'
        line += ' ' + word
    return lines + [line]


def wrap_params(head, params, indent):
    """`head(` followed by the parameters, broken into lines of at most 118 columns."""
    lines = []
    line = head + '('
    for i, p in enumerate(params):
        piece = p + (', ' if i + 1 < len(params) else ')')
        if len(line) + len(piece.rstrip()) > 118 and line.strip() and not line.endswith('('):
            lines.append(line.rstrip())
            line = ' ' * indent + piece
        else:
            line += piece
    if not params:
        line += ')'
    lines.append(line)
    return lines


def simple_header(schema, t):
    base = BUILTINS[t.base]
    out = [f'// {GENERATED}']
    out += comment(f'Binding of the {schema.title} simple type "{t.name}"' + (f', {t.note}' if t.note else '') +
                   f'. In the schema: {t.restriction}' +
                   ('.' if 'without facets' in t.restriction else '; validation enforces it when a document is read.'))
    out += ['#pragma once', '']
    if t.check:
        out.append('#include "GLO_Exception.h"')
    out += [f'#include "{BUILTIN_HEADER}"', '']
    out += [f'namespace {schema.ns} {{', '',
            f'class {t.name} : public {base} {{',
            ' public:',
            '  // Reads a parsed node (element or attribute) or a streamed one.',
            '  template <typename Node>',
            f'  {t.name}(const Node* node, const xml::IStream_t& stream) : {base}(node, stream) {{}}']
    if schema.build_in_code:
        if not t.check:
            out.append(f'  {t.name}(const Value_t& value) : {base}(value) {{}}  // NOLINT: values convert freely')
        else:
            kind = t.check[0]
            if kind == 'range':
                _, low, low_in, high, high_in = t.check
                what = (f'values below {low} and ' + ('above ' if high_in else 'from ') + high +
                        ('' if high_in else ' on'))
                cond = f'value {">=" if low_in else ">"} {low} && value {"<=" if high_in else "<"} {high}'
                out += [f'  // Refuses {what} (and NaN).',
                        f'  {t.name}(const Value_t& value) : {base}(value) {{  // NOLINT: values convert freely',
                        f'    if (!({cond})) throw glo::OutOfRange_t(GLO_HERE, std::wstring());',
                        '  }']
            elif kind == 'enum':
                values = ', '.join(f'L"{v}"' for v in t.check[1])
                out += ['  // Refuses every other text; the comparison is exact.',
                        f'  {t.name}(const Value_t& value) : {base}(value) {{  // NOLINT: values convert freely']
                decl = f'    static const wchar_t* const kValues[] = {{{values}}};'
                if len(decl) <= 118:
                    out.append(decl)
                else:
                    out.append('    static const wchar_t* const kValues[] = {')
                    line = '        '
                    for v in t.check[1]:
                        piece = f'L"{v}", '
                        if len(line) + len(piece.rstrip()) > 118:
                            out.append(line.rstrip())
                            line = '        '
                        line += piece
                    out.append(line.rstrip().rstrip(','))
                    out.append('    };')
                out += ['    for (const wchar_t* allowed : kValues) {',
                        '      if (value == allowed) return;',
                        '    }',
                        '    throw glo::OutOfRange_t(GLO_HERE, std::wstring());',
                        '  }']
            elif kind == 'length':
                n = t.check[1]
                out += ['  // Refuses any other number of bytes.',
                        f'  {t.name}(const Value_t& value) : {base}(value) {{  // NOLINT: values convert freely',
                        f'    if (value.size() != {n}) throw glo::OutOfRange_t(GLO_HERE, std::wstring());',
                        '  }']
    out += ['};', '', f'}}  // namespace {schema.ns}', '']
    return '\n'.join(out)


def class_header(schema, t):
    is_global = isinstance(t, Complex) and t.element is not None
    is_simple_content = isinstance(t, SimpleContent)
    runtime, own = includes_for(schema, t)
    if is_global:
        base = 'xml::Wildcard_t'
        runtime = sorted(set(runtime) | {'XML_Wildcard.h'})
        own = sorted(set(own) | {f'{schema.ns}/{schema.prefix}_Schema.h'})
    elif is_simple_content:
        base = BUILTINS[t.base]
        runtime = sorted(set(runtime) | {BUILTIN_HEADER, 'XML_DomElement.h'})
    else:
        base = 'xml::Element_t'
        runtime = sorted(set(runtime) | {'XML_Element.h'})
    if is_global:
        what = f'"{t.name}", the type of the global element "{t.element}"' + (f' ({t.note})' if t.note else '')
    else:
        what = (f'"{t.name}" (element{"s" if len(t.used_by) > 1 else ""} {quote_list(t.used_by)})' +
                (f'; {t.note}' if t.note else ''))
    out = [f'// {GENERATED}'] + comment(f'Binding of the {schema.title} type {what}.') + ['#pragma once', '']
    out += [f'#include "{h}"' for h in runtime]
    out += [f'#include "{h}"' for h in own]
    out += ['', '#include <xercesc/dom/DOMElement.hpp>', '']
    if is_global:
        out += ['#include <string>', '']
    out += [f'namespace {schema.ns} {{', '', f'class {t.name} : public {base} {{', ' public:']
    if is_global:
        out += [f'  static std::wstring ElementName() {{ return L"{t.element}"; }}', '']
    out += ['  // Reads a parsed element (xercesc::DOMElement) or a streamed one (xml::SaxElement_t).',
            '  template <typename Element>',
            f'  {t.name}(const Element* element, const xml::IStream_t& stream);']
    if schema.build_in_code:
        params = [f'const {ty}& {name}' for ty, name in ctor_params(schema, t)]
        if is_simple_content:
            params = ['const Value_t& value'] + params
        if is_global:
            params += ['const glo::Optional_t<std::wstring>& schemaLocation',
                       'const glo::Optional_t<std::wstring>& prefix']
            out.append('  // Namespace: NamespaceUri().')
        line = wrap_params(f'  {"explicit " if len(params) == 1 and not is_simple_content else ""}{t.name}',
                           params, len(t.name) + 3)
        line[-1] += ';'
        out += line
    out.append('')
    if is_global:
        out += ['  std::wstring GetName() const override { return ElementName(); }',
                '  void WriteContents(const xml::DomElement_t& element) const override;',
                '  virtual const std::wstring& GetNamespace() const;']
    elif is_simple_content:
        out += ['  // The element with its text; the attributes through WriteAttributes.',
                '  void WriteAsChild(const xml::DomElement_t& parent, const std::wstring& name) const override;',
                '  // The attributes that are present, onto the element.',
                '  virtual void WriteAttributes(const xml::DomElement_t& element) const;']
    else:
        out.append('  void WriteContents(const xml::DomElement_t& element) const override;')
    out.append('')
    for m in t.members:
        out.append(f'  {member_type(schema, m)} {m.name};{member_comment(m)}')
    out += ['};', '', f'}}  // namespace {schema.ns}', '']
    return '\n'.join(out)


def schema_header(schema):
    globals_ = [t for t in schema.types if isinstance(t, Complex) and t.element]
    out = [f'// {GENERATED}',
           f'// The {schema.title} schema: its namespace and its registration for reading.',
           '#pragma once', '', '#include "XML_Schema.h"', '', '#include <cstdint>', '#include <string>', '',
           f'namespace {schema.ns} {{', '',
           '// The id under which the schema text is carried (a resource of type "XSD").',
           f'inline constexpr std::int32_t kXsdResourceId = {schema.xsd_id};', '',
           '// The target namespace of the schema.',
           'const std::wstring& NamespaceUri();', '',
           '// The namespace mapped to the schema text of that id and the factories of',
           f'// {quote_list([t.element for t in globals_])}.',
           'xml::SchemaMap_t GetSchemaMap(std::int32_t xsdResourceId);', '',
           f'}}  // namespace {schema.ns}', '']
    return '\n'.join(out)


def source(schema):
    complex_types = [t for t in schema.types if not isinstance(t, Simple)]
    globals_ = [t for t in schema.types if isinstance(t, Complex) and t.element]
    out = [f'// {GENERATED}',
           f'// Reading and writing of the {schema.title} binding classes, and the schema map.',
           f'#include "{schema.ns}/{schema.prefix}_Schema.h"', '']
    out += [f'#include "{header_name(schema, t.name)}"' for t in sorted(complex_types, key=lambda t: t.name)]
    out += ['', '#include "XML_IStream.h"']
    if 'kMakerWebHost' in schema.uri:
        out.append('#include "XML_Namespaces.h"')
    out += ['#include "XML_SaxElement.h"', '#include "XML_Utilities.h"', '#include "XML_Wildcards.h"', '',
            f'namespace {schema.ns} {{', '',
            'const std::wstring& NamespaceUri() {',
            f'  static const std::wstring uri = {schema.uri};', '  return uri;', '}', '',
            'xml::SchemaMap_t GetSchemaMap(std::int32_t xsdResourceId) {', '  xml::FactoryMap_t factories;']
    for t in globals_:
        out.append(f'  factories[{t.name}::ElementName()] = new xml::WildcardFactory_t<{t.name}>();')
    out += ['  return xml::SchemaMap_t{{NamespaceUri(), xml::Schema_t(xsdResourceId, factories)}};', '}', '']
    for t in complex_types:
        is_global = isinstance(t, Complex) and t.element is not None
        is_simple_content = isinstance(t, SimpleContent)
        inits = [reader_init(m) for m in t.members]
        if is_global:
            inits = ['xml::Wildcard_t(element)'] + inits
        if is_simple_content:
            inits = [f'{BUILTINS[t.base]}(element, stream)'] + inits
        out.append('template <typename Element>')
        head = f'{t.name}::{t.name}(const Element* element, const xml::IStream_t& stream)'
        out += emit_ctor(head, inits)
        out += [f'template {t.name}::{t.name}(const xercesc::DOMElement*, const xml::IStream_t&);',
                f'template {t.name}::{t.name}(const xml::SaxElement_t*, const xml::IStream_t&);', '']
        if schema.build_in_code:
            params = [f'const {ty}& {name}' for ty, name in ctor_params(schema, t)]
            inits = []
            if is_simple_content:
                params = ['const Value_t& value'] + params
                inits.append(f'{BUILTINS[t.base]}(value)')
            if is_global:
                params += ['const glo::Optional_t<std::wstring>& schemaLocation',
                           'const glo::Optional_t<std::wstring>& prefix']
                inits.append('xml::Wildcard_t(NamespaceUri(), schemaLocation, prefix)')
            for m in t.members:
                inits.append(f'{m.name}(std::wstring(L"{m.fixed}"))' if m.fixed else f'{m.name}({m.name})')
            head_lines = wrap_params(f'{t.name}::{t.name}', params, 2 * len(t.name) + 3)
            out += emit_ctor(head_lines, inits)
        if is_simple_content:
            out += [f'void {t.name}::WriteAsChild(const xml::DomElement_t& parent, const std::wstring& name) const {{',
                    f'  {BUILTINS[t.base]}::WriteAsChild(parent, name);',
                    '  // The element just written is the parent\'s last child.',
                    '  WriteAttributes(parent.GetLastChild());',
                    '}', '',
                    f'void {t.name}::WriteAttributes(const xml::DomElement_t& element) const {{']
            out += ['  ' + writer_line(m) for m in t.members]
            out += ['}', '']
        else:
            out.append(f'void {t.name}::WriteContents(const xml::DomElement_t& element) const {{')
            out += ['  ' + writer_line(m) for m in t.members]
            out += ['}', '']
        if is_global:
            out += [f'const std::wstring& {t.name}::GetNamespace() const {{ return NamespaceUri(); }}', '']
    out += [f'}}  // namespace {schema.ns}', '']
    return '\n'.join(out)


def emit_ctor(head, inits):
    lines = head if isinstance(head, list) else [head]
    lines = list(lines)
    if not inits:
        lines[-1] += ' {}'
        return lines + ['']
    one = lines[-1] + ' : ' + ', '.join(inits) + ' {}'
    if len(lines) == 1 and len(one) <= 118:
        return [one, '']
    lines[-1] += '\n    : ' + (',\n      '.join(inits)) + ' {}'
    return lines + ['']


def generated_files(root):
    files = {}
    for schema in SCHEMAS:
        files[os.path.join(root, schema.ns, f'{schema.prefix}_Schema.h')] = schema_header(schema)
        for t in schema.types:
            text = simple_header(schema, t) if isinstance(t, Simple) else class_header(schema, t)
            files[os.path.join(root, header_name(schema, t.name))] = text
        files[os.path.join(root, schema.ns, 'impl', f'{schema.prefix}_Bindings.cpp')] = source(schema)
    return files


def main(root=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--check', action='store_true', help='only compare with the files checked in')
    args = parser.parse_args()
    root = root or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    stale = []
    for path, text in generated_files(root).items():
        old = None
        if os.path.exists(path):
            with open(path, encoding='utf-8') as f:
                old = f.read()
        if old == text:
            continue
        stale.append(os.path.relpath(path, root))
        if not args.check:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
    if args.check and stale:
        print(f'out of date (run {SCRIPT}):', *stale, sep='\n  ')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
