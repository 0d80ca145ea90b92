// The file's other forms, in the page: once the first patch's check of the
// file has failed, the form of the file that is the one the patch is for
// (the module's otherform: a header dropped or added, another N64 byte
// order) is offered in one click, as orvane-apply --drop-header,
// --add-header and --byteswap; and while the file is taken so, a line says
// it, with the click that takes it as it is again. A classic script, before
// page.js, whose names it uses when called.
"use strict";

const formlabels = {
	dropcopier: "Apply without the 512-byte header",
	addcopier: "Apply with a blank 512-byte header",
	dropines: "Apply without the iNES header",
	z64: "Apply in the .z64 byte order",
	v64: "Apply in the .v64 byte order",
	n64: "Apply in the .n64 byte order",
};

// The file taken in a form for the first patch p, whose check found it
// (other: the module's otherform), or as it is again (other null). The
// choice ends once p is no longer first.
function takeform(opening, p, other) {
	if (opened !== opening || (p !== null && patches[0] !== p))
		return;
	opening.form = other === null ? null : { patch: p, form: other.form, text: other.text };
	applyall();
}

// The click, for step i of a run whose file is as it is; a copier's header
// to drop has the page's own ("Drop the 512-byte header").
function formchoices(s, p, i, opening) {
	const o = s.otherform;
	if (!o || o.form === "dropcopier" || i !== 0 || opening.dropheader || opening.form)
		return [];
	return [el("p", {}, `${o.text[0].toUpperCase()}${o.text.slice(1)}, it is the right one. `,
		el("button", { type: "button", "data-form": o.form, onclick: () => takeform(opening, p, o) }, formlabels[o.form]))];
}

// Above the steps, while the file is taken in a form.
function formheader(opening) {
	if (!opening.form)
		return null;
	return el("p", { class: "warning" }, `The patches are applied to the file ${opening.form.text}. `,
		el("button", { type: "button", "data-form": "off", onclick: () => takeform(opening, null, null) }, "Take the file as it is"));
}

// The download's name: an N64 image put in another byte order takes that
// order's extension, as orvane-apply names its output.
function formname(name, opening) {
	const order = opening.form?.form;
	const ext = /\.[zvn]64$/i.exec(name);
	return ext && ["z64", "v64", "n64"].includes(order) ? `${name.slice(0, ext.index)}.${order}` : name;
}
