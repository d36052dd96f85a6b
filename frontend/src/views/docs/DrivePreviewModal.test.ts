import { createApp, h, nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const pdf = vi.hoisted(() => ({
  openPdf: vi.fn(),
  drawPdfPage: vi.fn(),
}))
vi.mock('../../lib/pdfPages', async (actual) => ({ ...(await actual<object>()), ...pdf }))
vi.mock('../../api/client', async (actual) => ({
  ...(await actual<object>()),
  GoogleAPI: { GoogleDriveDownloadBase64: async () => ({ name: 'a.pdf', mimeType: 'application/pdf', size: 4, base64: 'JVBERg==' }) },
}))

import DrivePreviewModal from './DrivePreviewModal.vue'

const settle = async () => {
  for (let i = 0; i < 20; i++) await nextTick()
  await new Promise((r) => setTimeout(r, 0))
}

describe('the PDF preview', () => {
  let el: HTMLElement
  let app: ReturnType<typeof createApp> | null
  const destroy = vi.fn()
  const open = () => {
    app = createApp({ render: () => h(DrivePreviewModal, { item: { id: 'p1', name: 'a.pdf', kind: 'file', mimeType: 'application/pdf' } }) })
    app.mount(el)
  }
  beforeEach(() => {
    el = document.createElement('div')
    document.body.appendChild(el)
    pdf.openPdf.mockReset()
    pdf.drawPdfPage.mockReset()
    destroy.mockReset()
  })
  afterEach(() => {
    app?.unmount()
    el.remove()
  })

  it('draws at most 50 pages, one after another', async () => {
    pdf.openPdf.mockResolvedValue({ numPages: 60, loadingTask: { destroy } })
    let drawing = 0
    let most = 0
    pdf.drawPdfPage.mockImplementation(async () => {
      most = Math.max(most, ++drawing)
      await new Promise((r) => setTimeout(r, 0))
      drawing--
    })
    open()
    for (let i = 0; i < 50 && pdf.drawPdfPage.mock.calls.length < 50; i++) await settle()
    const canvases = [...el.querySelectorAll('canvas')]
    expect(canvases.map((c) => c.getAttribute('aria-label'))).toEqual(Array.from({ length: 50 }, (_, i) => `Page ${i + 1} of 60`))
    expect(pdf.drawPdfPage.mock.calls.map((c) => [c[1], c[2]])).toEqual(canvases.map((c, i) => [i + 1, c]))
    expect(most).toBe(1)
    expect(el.textContent).toContain('Showing the first 50 pages.')
    app!.unmount()
    app = null
    expect(destroy).toHaveBeenCalled()
  })

  it('says so when the file is not a readable PDF', async () => {
    pdf.openPdf.mockRejectedValue(new Error('Invalid PDF structure.'))
    open()
    await settle()
    expect(el.textContent).toContain("Couldn't read this PDF -- it may be damaged or protected by a password")
    expect(el.querySelector('canvas')).toBeNull()
  })

  it('stops drawing once closed', async () => {
    pdf.openPdf.mockResolvedValue({ numPages: 3, loadingTask: { destroy } })
    let release = () => {}
    pdf.drawPdfPage.mockImplementation(() => new Promise<void>((r) => (release = r)))
    open()
    await settle()
    expect(pdf.drawPdfPage).toHaveBeenCalledTimes(1)
    app!.unmount()
    app = null
    release()
    await settle()
    expect(pdf.drawPdfPage).toHaveBeenCalledTimes(1)
    expect(destroy).toHaveBeenCalled()
  })
})
