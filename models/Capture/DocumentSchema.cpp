/*
 * Holds the JSON Schema texts of the built-in document kinds and turns a schema record into JSON
 * and back. Both ways of making a filled record, the built-in functions and `decode`, go through
 * the four-argument constructor, so the version is worked out from the id in one place. The
 * catalog functions build their objects on first call and keep them until the program ends; `all`
 * gathers them into one list and `schemaWithID` searches that list. The schema texts are carried
 * as plain strings here and are not parsed or checked.
 */
#include "models/Capture/DocumentSchema.h"

#include "models/Catalog/VersionedID.h"

namespace quillmar {

namespace {

// What the extraction of an invoice must give. Amounts are numbers or decimal texts (an
// optional sign, digits with at most one point, never signs and points alone).
const char16_t invoiceSchemaText[] = uR"json({
  "$defs": {
    "LineItem": {
      "additionalProperties": false,
      "properties": {
        "description": {
          "title": "Description",
          "type": "string"
        },
        "amount": {
          "anyOf": [
            {
              "type": "number"
            },
            {
              "pattern": "^(?!^[-+.]*$)[+-]?0*\\d*\\.?\\d*$",
              "type": "string"
            }
          ],
          "title": "Amount"
        }
      },
      "required": [
        "description",
        "amount"
      ],
      "title": "LineItem",
      "type": "object"
    }
  },
  "additionalProperties": false,
  "description": "invoice@1 — the first document schema.\n\nFields (§10 M10.2):\n  vendor         str\n  invoice_number str\n  issue_date     ISO date (validated; junk dates fail with a structured error)\n  currency       3-letter code, normalized to upper-case\n  total          Decimal, strictly > 0\n  line_items     optional list of {description, amount}",
  "properties": {
    "vendor": {
      "minLength": 1,
      "title": "Vendor",
      "type": "string"
    },
    "invoice_number": {
      "minLength": 1,
      "title": "Invoice Number",
      "type": "string"
    },
    "issue_date": {
      "format": "date",
      "title": "Issue Date",
      "type": "string"
    },
    "currency": {
      "maxLength": 3,
      "minLength": 3,
      "title": "Currency",
      "type": "string"
    },
    "total": {
      "anyOf": [
        {
          "exclusiveMinimum": 0.0,
          "type": "number"
        },
        {
          "pattern": "^(?!^[-+.]*$)[+-]?0*\\d*\\.?\\d*$",
          "type": "string"
        }
      ],
      "title": "Total"
    },
    "line_items": {
      "anyOf": [
        {
          "items": {
            "$ref": "#/$defs/LineItem"
          },
          "type": "array"
        },
        {
          "type": "null"
        }
      ],
      "default": null,
      "title": "Line Items"
    }
  },
  "required": [
    "vendor",
    "invoice_number",
    "issue_date",
    "currency",
    "total"
  ],
  "title": "InvoiceV1",
  "type": "object"
})json";

// The organised view of a capture collection that the ingestion worker writes: the capture
// layer's per-asset facts plus the worker's groups, best shots and duplicates.
const char16_t captureManifestSchemaText[] = uR"json({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$defs": {
    "Group": {
      "additionalProperties": false,
      "properties": {
        "name": {
          "title": "Name",
          "type": "string"
        },
        "kind": {
          "title": "Kind",
          "type": "string"
        },
        "assets": {
          "items": {
            "type": "string"
          },
          "title": "Assets",
          "type": "array"
        },
        "best": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ],
          "default": null,
          "title": "Best"
        }
      },
      "required": [
        "name",
        "assets"
      ],
      "title": "Group",
      "type": "object"
    },
    "Asset": {
      "additionalProperties": false,
      "properties": {
        "id": {
          "title": "Id",
          "type": "string"
        },
        "file": {
          "title": "File",
          "type": "string"
        },
        "kind": {
          "title": "Kind",
          "type": "string"
        },
        "width": {
          "anyOf": [
            {
              "type": "integer"
            },
            {
              "type": "null"
            }
          ],
          "default": null,
          "title": "Width"
        },
        "height": {
          "anyOf": [
            {
              "type": "integer"
            },
            {
              "type": "null"
            }
          ],
          "default": null,
          "title": "Height"
        },
        "camera": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ],
          "default": null,
          "title": "Camera"
        },
        "gps": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ],
          "default": null,
          "title": "Gps"
        },
        "thumbnail": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ],
          "default": null,
          "title": "Thumbnail"
        },
        "tags": {
          "default": [],
          "items": {
            "type": "string"
          },
          "title": "Tags",
          "type": "array"
        }
      },
      "required": [
        "id",
        "file",
        "kind"
      ],
      "title": "Asset",
      "type": "object"
    },
    "Place": {
      "additionalProperties": false,
      "properties": {
        "lat": {
          "title": "Lat",
          "type": "number"
        },
        "lon": {
          "title": "Lon",
          "type": "number"
        },
        "label": {
          "anyOf": [
            {
              "type": "string"
            },
            {
              "type": "null"
            }
          ],
          "default": null,
          "title": "Label"
        }
      },
      "required": [
        "lat",
        "lon"
      ],
      "title": "Place",
      "type": "object"
    }
  },
  "additionalProperties": false,
  "description": "capture-manifest@1 — the organized view of a Capture Collection the Pi ingestion worker emits.\n\nThe capture layer supplies read-only per-asset metadata; groups/best/duplicates/tags are the worker's reasoning.",
  "properties": {
    "collection": {
      "title": "Collection",
      "type": "string"
    },
    "source": {
      "title": "Source",
      "type": "string"
    },
    "destination": {
      "anyOf": [
        {
          "type": "string"
        },
        {
          "type": "null"
        }
      ],
      "default": null,
      "title": "Destination"
    },
    "capturedStart": {
      "anyOf": [
        {
          "format": "date-time",
          "type": "string"
        },
        {
          "type": "null"
        }
      ],
      "default": null,
      "title": "Captured Start"
    },
    "capturedEnd": {
      "anyOf": [
        {
          "format": "date-time",
          "type": "string"
        },
        {
          "type": "null"
        }
      ],
      "default": null,
      "title": "Captured End"
    },
    "place": {
      "anyOf": [
        {
          "$ref": "#/$defs/Place"
        },
        {
          "type": "null"
        }
      ],
      "default": null
    },
    "groups": {
      "items": {
        "$ref": "#/$defs/Group"
      },
      "title": "Groups",
      "type": "array"
    },
    "timeline": {
      "default": [],
      "items": {
        "type": "string"
      },
      "title": "Timeline",
      "type": "array"
    },
    "duplicates": {
      "default": [],
      "items": {
        "items": {
          "type": "string"
        },
        "type": "array"
      },
      "title": "Duplicates",
      "type": "array"
    },
    "assets": {
      "items": {
        "$ref": "#/$defs/Asset"
      },
      "title": "Assets",
      "type": "array"
    }
  },
  "required": [
    "collection",
    "source",
    "groups",
    "assets"
  ],
  "title": "CaptureManifestV1",
  "type": "object"
})json";

} // namespace

// Takes its arguments by value and moves them into the members, so a caller that passes
// temporaries pays for no copy of a long schema text. `jsonSchema` is stored as given, whether or
// not it is valid JSON.
DocumentSchema::DocumentSchema(QString id, QString name, QString blurb, QString jsonSchema)
    : id(std::move(id)), name(std::move(name)), blurb(std::move(blurb)), jsonSchema(std::move(jsonSchema))
{
    // By now the parameter `id` has been moved from, and a plain `id` here would name that
    // parameter, not the member. `this->id` reads the text that was really stored: "invoice@1"
    // gives version 1. With the parameter, the number after "@" could be lost and the version fall
    // back to 1.
    version = versionFromID(this->id);
}

qint64 DocumentSchema::versionFromID(QStringView id)
{
    // The namespace qualifier is needed: a plain `versionFromID(id)` would find this member
    // function first and call itself without end. Qualified, it reaches the free function of the
    // same name, so ids are read by one shared rule.
    return quillmar::versionFromID(id);
}

void DocumentSchema::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"blurb", blurb);
    out.write(u"jsonSchema", jsonSchema);
    // Writes the member as it stands, not a value worked out anew. If a caller set `version` to 7
    // on "invoice@1", the JSON says 7, yet reading that JSON back gives 1, because `decode` goes
    // by the id.
    out.write(u"version", version);
}

// Reads the members into locals first and builds the record last, since the name may depend on the
// id. An object holding just "id": "receipt@2" becomes a record named "receipt@2" with an empty
// blurb, the schema "{}" and version 2.
DocumentSchema DocumentSchema::decode(const JsonObjectReader& in)
{
    QString id = in.required<QString>(u"id");
    // Read as an optional, not with a fixed default, because the fallback is the id read just
    // before. A name that is present but empty is kept empty; it does not fall back.
    std::optional<QString> name = in.optional<QString>(u"name");
    QString blurb = in.defaulted<QString>(u"blurb", {});
    // In JSON Schema the empty object sets no constraint, so a record read without a schema text
    // describes a kind that accepts any JSON value.
    QString jsonSchema = in.defaulted<QString>(u"jsonSchema", QStringLiteral("{}"));
    // The id is copied here, not moved, because the constructor call below still needs it for the
    // `id` member and for the version.
    QString shownName = name ? std::move(*name) : id;
    return DocumentSchema(std::move(id), std::move(shownName), std::move(blurb), std::move(jsonSchema));
}

// In the schema text the backslashes of the amount pattern are doubled although the C++ literal is
// raw: JSON decoding halves them, leaving `\d` for the regular expression. The pattern takes "12",
// "+3.50" and "-.5"; it refuses "-." through the lookahead, "1.2.3" for its second point and
// "1,200" for the comma.
const DocumentSchema& DocumentSchemaCatalog::invoice()
{
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait. The returned reference therefore stays valid until the program's static objects
    // are destroyed. `fromUtf16` gets no length and reads up to the terminating zero that the
    // literal supplies.
    static const DocumentSchema schema(
        QStringLiteral("invoice@1"), QStringLiteral("Invoice"),
        QStringLiteral("Vendor, invoice number, issue date, currency, total, and optional line items."),
        QString::fromUtf16(invoiceSchemaText));
    return schema;
}

// Objects with named members in both built-in schemas set "additionalProperties" to false. A
// worker that writes a new member therefore produces a record that no longer conforms until the
// member is added to the schema text too.
const DocumentSchema& DocumentSchemaCatalog::captureManifest()
{
    static const DocumentSchema schema(
        QStringLiteral("capture-manifest@1"), QStringLiteral("Capture manifest"),
        QStringLiteral(
            "An organized view of a capture collection: groups, best shots, duplicates, and per-asset metadata."),
        QString::fromUtf16(captureManifestSchemaText));
    return schema;
}

const QList<DocumentSchema>& DocumentSchemaCatalog::all()
{
    // Calling the two functions here makes sure their objects exist before the list is filled,
    // whatever was used first. The list holds copies, so its elements are equal to what
    // `invoice()` and `captureManifest()` return but have other addresses; compare by `id`, not by
    // pointer.
    static const QList<DocumentSchema> schemas = {invoice(), captureManifest()};
    return schemas;
}

// Returns a copy, so the caller may change the result without touching the shared list. Downloaded
// schemas are not searched here.
std::optional<DocumentSchema> DocumentSchemaCatalog::schemaWithID(QStringView id)
{
    for (const DocumentSchema& schema : all()) {
        // The whole id must match, version included: "invoice" or "invoice@2" finds nothing, and
        // neither does an empty id.
        if (schema.id == id)
            return schema;
    }
    return std::nullopt;
}

} // namespace quillmar
